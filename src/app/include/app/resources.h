// The program's resources by id: the one string, the icon group and the
// bitmaps, as the windows load them.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

namespace halvern::app {

// The text of a string resource; nothing for an id the program does not carry.
std::optional<QString> LoadString(int id);

// An icon group; a null icon for an id the program does not carry. The
// pictures come from the executable's compiled-in resources.
QIcon LoadIcon(int id);

// A bitmap; a null pixmap for an id the program does not carry, which is
// every id: the picture area's logo is named but not shipped.
QPixmap LoadBitmap(int id);

// The name a window built from a template carries as its object name.
QString TemplateName(int id);

}  // namespace halvern::app

#include "device/hid_access.h"

#include "device/report_descriptor.h"

#include <cerrno>
#include <unordered_set>

namespace halvern::device {

std::optional<ReportLengths> HidConnection::ReadReportLengths()
{
    const std::vector<std::uint8_t> descriptor = ReportDescriptor();
    return descriptor.empty() ? std::nullopt : ParseReportLengths(descriptor);
}

OpenFailure ClassifyOpenError(int systemError)
{
    switch (systemError) {
    case EACCES:
    case EPERM: return OpenFailure::AccessDenied;
    case ENOENT:  // the node went with its device
    case ENODEV:
    case ENXIO: return OpenFailure::NoSuchDevice;
    default: return OpenFailure::Other;
    }
}

HidAccessLayer::HidAccessLayer(std::shared_ptr<HidBackend> backend) : m_backend(std::move(backend)) {}

int HidAccessLayer::Init()
{
    if (m_bInitialised) {
        return 0;
    }
    if (m_backend->Init() != 0) {
        return -1;
    }
    m_bInitialised = true;
    return 0;
}

// The flag pairs the back end's Exit with a successful Init, so a repeated call does nothing.
void HidAccessLayer::Exit()
{
    if (m_bInitialised) {
        m_backend->Exit();
        m_bInitialised = false;
    }
}

std::vector<ListedInterface> HidAccessLayer::Enumerate()
{
    std::vector<ListedInterface> listing;
    if (Init() != 0) {
        return listing;
    }
    // hidapi lists an interface once per top-level usage of its collections;
    // the listing holds each interface once, at its first place.
    std::unordered_set<std::string> seen;
    for (ListedInterface& listed : m_backend->Enumerate()) {
        // The set keeps its own copy of the path, so the entry can be moved away afterwards.
        if (!listed.path.empty() && seen.insert(listed.path).second) {
            listing.push_back(std::move(listed));
        }
    }
    return listing;
}

HidInterfacePtr HidAccessLayer::OpenHidInterface(const std::string& path, OpenResult* result)
{
    OpenResult why{OpenFailure::Other, 0};
    HidInterfacePtr opened;
    if (Init() == 0) {
        std::unique_ptr<HidConnection> connection = m_backend->Open(path, why.systemError);
        if (!connection) {
            why.failure = ClassifyOpenError(why.systemError);
        } else {
            errno = 0;
            const std::optional<ReportLengths> lengths = connection->ReadReportLengths();
            const int descriptorError = errno;
            if (lengths) {
                why = OpenResult{};
                opened = std::make_unique<HidInterface>(
                    HidInterface{std::move(connection), lengths->nOutputReportLength, lengths->nFeatureReportLength});
            } else {
                // The connection closes here; lengths that could not be read
                // say why where the system did (a descriptor that reads but
                // does not parse leaves errno 0).
                why = OpenResult{OpenFailure::Other, descriptorError};
            }
        }
    }
    if (result != nullptr) {
        *result = why;
    }
    return opened;
}

}  // namespace halvern::device

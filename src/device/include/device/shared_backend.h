// One HID back end shared by several device managers on several threads
// (halvern-sync --follow: the loop's listings and every session's own
// manager). The HID library is set up once, by the first manager that asks,
// and released once, when the last user lets go of this object, so that no
// manager's teardown releases it under another thread. Listing and opening
// take turns: the HID library keeps its last error in one process-wide
// place that both write. Transfers on open connections run freely; each
// connection belongs to one manager alone.
#pragma once

#include "device/hid_backend.h"

#include <memory>
#include <mutex>

namespace halvern::device {

class SharedBackend final : public HidBackend {
public:
    explicit SharedBackend(std::shared_ptr<HidBackend> backend);
    ~SharedBackend() override;
    SharedBackend(const SharedBackend&) = delete;
    SharedBackend& operator=(const SharedBackend&) = delete;

    int Init() override;
    // Leaves the library set up for the other users: only the destructor
    // releases it.
    void Exit() override {}
    std::vector<ListedInterface> Enumerate() override;
    std::unique_ptr<HidConnection> Open(const std::string& path, int& systemError) override;

private:
    std::shared_ptr<HidBackend> m_backend;
    std::mutex m_mutex;
    bool m_initialised = false;
};

}  // namespace halvern::device

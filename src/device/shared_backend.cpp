#include "device/shared_backend.h"

namespace halvern::device {

SharedBackend::SharedBackend(std::shared_ptr<HidBackend> backend) : m_backend(std::move(backend)) {}

SharedBackend::~SharedBackend()
{
    if (m_initialised) {
        m_backend->Exit();
    }
}

int SharedBackend::Init()
{
    const std::lock_guard lock(m_mutex);
    if (!m_initialised) {
        // A failed start leaves the flag false, so the next call tries again.
        m_initialised = m_backend->Init() == 0;
    }
    return m_initialised ? 0 : -1;
}

std::vector<ListedInterface> SharedBackend::Enumerate()
{
    const std::lock_guard lock(m_mutex);
    return m_backend->Enumerate();
}

std::unique_ptr<HidConnection> SharedBackend::Open(const std::string& path, int& systemError)
{
    const std::lock_guard lock(m_mutex);
    return m_backend->Open(path, systemError);
}

}  // namespace halvern::device

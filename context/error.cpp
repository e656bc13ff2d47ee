#include "context/error.h"

namespace karomix {

namespace {

struct CriticalError {
    std::uint8_t dos_code;
    ErrorCode error;
};
constexpr CriticalError disk_critical_errors[] = {
    {0x00, error::permission_denied},   // write-protected
    {0x01, error::device_unavailable},  // unit not recognised
    {0x02, error::disk_not_ready},
    {0x07, error::disk_media_error},    // media type not recognised
    {0x0A, error::device_fault},        // write fault
};

}  // namespace

// Any other device error on a disk is a device I/O error.
ErrorCode disk_critical_error(std::uint8_t dos_code) {
    for (const CriticalError& entry : disk_critical_errors) {
        if (entry.dos_code == dos_code) return entry.error;
    }
    return error::device_io_error;
}

}  // namespace karomix

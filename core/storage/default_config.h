// The default settings of this computer.
#ifndef VQ_CORE_STORAGE_DEFAULT_CONFIG_H_
#define VQ_CORE_STORAGE_DEFAULT_CONFIG_H_

#include <string>
#include <string_view>

#include "core/storage/config.h"

namespace vq::storage {

// The display name made from a host name: the suffix ".local" removed as often as it ends
// the name, then ".lan" likewise (both case-sensitive), white space trimmed; "Computer" when
// that leaves nothing or "localhost". "pc.lan.local" gives "pc"; "PC.LOCAL" stays. Pure.
std::string display_name_from_host(std::string_view host);

// The defaults: the display name from the host name (display_name_from_host; "Computer" when
// the host name cannot be read), the technical name made from it in lower case, the download
// folder's "Parcelwick" folder (platform::download_dir(), else the relative
// "Downloads/Parcelwick"), and the member defaults of Config for the rest. Asks the system on
// every call; never fails. Any thread.
Config default_config();

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_DEFAULT_CONFIG_H_

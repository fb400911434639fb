#pragma once
// Installing an update on Linux: the signed archive of the application folder is unpacked into a
// fresh private folder beside it, which then takes the application folder's place in one exchange;
// the program restarts into it once it has ended.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/product.h"
#include "update_security/release.h"

namespace quorin::desktop {

inline constexpr std::string_view kInstallerFailed =
    "The installer could not start. Try again, or use the downloaded installer.";
inline constexpr std::string_view kFolderNotWritable = with_product_name<
    "{product} cannot update itself here because its application folder is not writable. Install "
    "the new release the way this copy was installed.">;

// Whether the application folder and the folder holding it may be changed by this user.
bool application_folder_writable(const std::filesystem::path& app_dir);

// Unpacks `archive` (a gzip-compressed tar of the application folder's content) into a new folder
// beside `app_dir`, checks that it holds `program_name`, and exchanges it with `app_dir`; the old
// content is removed. Regular files and folders only; nothing outside the new folder is written.
update_security::Checked<void> install_application_folder(std::string_view archive,
                                                          const std::filesystem::path& app_dir,
                                                          std::string_view program_name);

}  // namespace quorin::desktop

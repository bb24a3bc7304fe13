// The page's localStorage and sessionStorage. Items are kept apart by the page's origin (as
// the container's rule names it, page_reach.h): localStorage in one SQLite database in the
// application's data folder, which outlives the process; sessionStorage in memory, for the
// process's life. Each origin holds at most kStorageQuotaCharacters characters of names and
// values in each; a write beyond that fails with QUOTA_EXCEEDED_ERR and changes nothing.
#pragma once

#include <functional>
#include <string>

namespace platform::html {

class Document;

// The file localStorage keeps its items in, inside the application's data folder.
constexpr char kLocalStorageFileName[] = "LocalStorage.db";
constexpr size_t kStorageQuotaCharacters = 5000000;

// The application's data folder as a Linux path (made when missing); start-up installs it.
// Without one, or while it gives an empty path, a page has sessionStorage only.
void SetApplicationDataFolder(std::function<std::string()> folder);

// Gives the document's script its localStorage and sessionStorage; before the page's scripts
// run. A page whose origin is unknown gets neither.
void InstallWebStorage(Document* document);

}  // namespace platform::html

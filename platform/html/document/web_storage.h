// The page's localStorage and sessionStorage. Items are kept apart by the page's origin (as
// the container's rule names it, page_reach.h): localStorage in one SQLite database in the
// application's data folder, which outlives the process; sessionStorage in memory, for the
// process's life. Each origin holds at most kStorageQuotaCharacters characters of names and
// values in each, and the web pages of every origin together add nothing once the kind's store
// holds kWebStorageBudgetBytes (the localStorage file's pages in use; two bytes a character of
// sessionStorage); a write beyond either, or one a full disk refuses, fails with
// QUOTA_EXCEEDED_ERR and changes nothing. A damaged store is logged, kept aside and replaced by
// a new one.
#pragma once

#include <functional>
#include <string>

namespace platform::html {

class Document;

// The file localStorage keeps its items in, inside the application's data folder.
constexpr char kLocalStorageFileName[] = "LocalStorage.db";
constexpr size_t kStorageQuotaCharacters = 5000000;
// Enough for a few web origins' full quota; the application's own pages are held to their
// quota only, and never refused because web pages filled this.
constexpr size_t kWebStorageBudgetBytes = 24u << 20;

// The application's data folder as a Linux path (made when missing); start-up installs it.
// Without one, or while it gives an empty path, a page has sessionStorage only.
void SetApplicationDataFolder(std::function<std::string()> folder);
// Where the store's notices go (a damaged file set aside, a store that cannot be opened): the
// container's log; start-up installs it.
void SetStorageNotice(std::function<void(const std::string& line)> notice);

// Gives the document's script its localStorage and sessionStorage; before the page's scripts
// run. A page whose origin is unknown gets neither.
void InstallWebStorage(Document* document);

}  // namespace platform::html

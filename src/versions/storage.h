#pragma once

// The version content store inside the project data folder, reached only
// through project::DataFolder (no link in it is ever followed):
//
//   .tuvek.nosync/content/<hash>.md           one file per distinct text
//   .tuvek.nosync/versions/<encoded path>/    one folder per file with history
//
// Texts are stored whole, once, and named by their content hash, which
// ignores the difference between CR LF and LF line ends; the stored text is
// the LF form. A content file is never rewritten, only removed by pruning
// once no version names it. A file's folder name is its whole
// project-relative path percent-encoded as one name ("/" too); a path whose
// encoded name would be too long for the file system (about 28 Japanese
// characters already pass 255 bytes) gets "#" and the SHA-256 of the path
// instead, and its path is then known from its index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"
#include "versions/content_hash.h"

namespace versions::storage {

//! Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case
//! hexadecimal): "notes/My File.md" gives "notes%2FMy%20File.md".
std::string encode_path(std::string_view relative_path);

//! The reverse: "%xx" of either case becomes its byte, a "%" not followed
//! by two hexadecimal digits stays, "+" stays. None when the bytes are not
//! UTF-8.
std::optional<std::string> decode_path(std::string_view folder_name);

//! `<root>/.tuvek.nosync/content/<hash>.md`; checks nothing.
std::filesystem::path content_file_path(const std::filesystem::path& root, std::string_view hash);

//! `<root>/.tuvek.nosync/content`.
std::filesystem::path content_dir(const std::filesystem::path& root);

//! `<root>/.tuvek.nosync/versions`.
std::filesystem::path versions_dir(const std::filesystem::path& root);

//! The name of a file's history folder: encode_path of its path, or, when
//! that passes 255 bytes, "#" and the SHA-256 of the path ("#" is never part
//! of an encoded path, so the two kinds never meet).
std::string version_folder_name(std::string_view relative_path);

//! Whether a history folder's name is of the hashed kind, whose path only
//! its index tells.
bool is_hashed_folder_name(std::string_view folder_name);

//! `<root>/.tuvek.nosync/versions/<version_folder_name>`; creates nothing.
std::filesystem::path file_version_dir(const std::filesystem::path& root, std::string_view relative_path);

//! Creates the data folder and the file's version folder when missing.
//! Errors: those of project::DataFolder::open, "Failed to create version
//! directory: {}".
[[nodiscard]] util::Status ensure_version_dir(const std::filesystem::path& root, std::string_view relative_path);

//! Stores `text` (LF form) under `hash`, which the caller computed from
//! it. True when the file was written; false, at the cost of one system
//! call and nothing else, when something is already there: a content file
//! then gets a new time stamp, since a version is about to name it and a
//! prune spares only young files that no version names yet. Errors: those
//! of project::DataFolder::open, "Failed to create content directory: {}",
//! "Failed to store content: {}".
[[nodiscard]] util::Result<bool> store_content(const std::filesystem::path& root, std::string_view hash,
                                               std::string_view text);

//! Stores the text of the file open at `fd` (read from its start) as
//! store_content would; a file of more than a few mebibytes without ever
//! holding it whole: read twice, hashed as it is read, then written in its
//! LF form under that hash unless something stands there already (whose
//! time stamp is renewed as by store_content). Its hash; none, and nothing
//! stored, when the bytes are not UTF-8. Errors: those of store_content,
//! "Failed to read content: {}" (also when the file changed between the two
//! reads).
[[nodiscard]] util::Result<std::optional<std::string>> store_content_from(const std::filesystem::path& root, int fd);

//! Opens again the file a text was streamed from, to stream it in once more.
using Reopen = std::function<util::Result<util::UniqueFd>()>;

//! A text store_content_from put in the store: its hash, and where it came
//! from (none when it cannot be had again).
struct StreamedText {
  std::string hash;
  Reopen reopen;
};

//! A text that versions just written name, and how it can be stored again:
//! from the text itself when it is held, else from where it was streamed.
struct TextToKeep {
  std::string_view hash;
  std::optional<std::string_view> text;
  Reopen reopen;
};

//! Once a history names `texts`: stores again each one that is gone. A
//! prune that found a text named by nothing, and old, may remove it after
//! its version was added (the time stamp store_content renews closes all
//! but the moment between the prune's look and its removal). One look per
//! distinct text while all are there. Errors: "Content not found for hash:
//! {}" for a text gone that can be had from nowhere, "Failed to store
//! content: the source of {hash} is gone: {}" or "… now holds another
//! text", and those of store_content and store_content_from.
[[nodiscard]] util::Status keep_stored(const std::filesystem::path& root, const std::vector<TextToKeep>& texts);

//! The stored text. Errors: "Content not found for hash: {}" (the hash),
//! "Failed to read content: {}" (also for bytes that are not UTF-8).
[[nodiscard]] util::Result<std::string> load_content(const std::filesystem::path& root, std::string_view hash);

//! Removes a content file; a missing one is success. Error: "Failed to
//! delete content: {}".
[[nodiscard]] util::Status delete_content(const std::filesystem::path& root, std::string_view hash);

//! The content file's size, 0 when there is none. Error: "Failed to get
//! content metadata: {}".
[[nodiscard]] util::Result<std::uint64_t> get_content_size(const std::filesystem::path& root, std::string_view hash);

//! A regular file directly in the content folder, whatever its name.
struct ContentFile {
  std::string name;
  std::uint64_t size;
};

//! The regular files (links not followed) directly in the content folder,
//! in listing order; none without the folder. Error: "Failed to read
//! content directory: {}".
[[nodiscard]] util::Result<std::vector<ContentFile>> list_content_files(const std::filesystem::path& root);

//! The summed size of list_content_files; 0 without the folder. Errors as
//! list_content_files.
[[nodiscard]] util::Result<std::uint64_t> get_total_content_size(const std::filesystem::path& root);

//! The hash that a content file's name "<hash>.md" holds; nothing for any
//! other name.
[[nodiscard]] std::optional<std::string> content_hash_of(std::string_view name);

//! The stems of the regular files named "<stem>.md" in the content folder,
//! in listing order; empty without the folder. Errors as
//! list_content_files.
[[nodiscard]] util::Result<std::vector<std::string>> list_all_content_hashes(const std::filesystem::path& root);

//! One entry of a folder listing ("." and ".." left out).
struct FolderEntry {
  std::string name;
  //! The listing's d_type (DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN…).
  unsigned char type;
};

//! The entries of `folder`, a folder of the project's own files, in
//! listing order. Errors: `open_error` + ": {}"
//! when it cannot be opened, `entry_error` + ": {}" when the listing fails
//! part way.
[[nodiscard]] util::Result<std::vector<FolderEntry>> read_folder(const std::filesystem::path& folder,
                                                                 std::string_view open_error,
                                                                 std::string_view entry_error);

}  // namespace versions::storage

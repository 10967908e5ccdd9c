#pragma once

// The helper program tuvek-doc-text, which extracts the text of PDF and
// DOCX documents in a child process of its own: a document that crashes
// the parser, eats memory or loops forever ends that process, never the
// application, which holds the user's unsaved work. The application starts
// it once per document; every run goes through run() below, whatever the
// kind of document, so the limits and the scheduling of the helpers are
// set in one place.
//
// The command line names the job, the document's bytes come on standard
// input, and the result on standard output:
//   tuvek-doc-text pdf        "<pages>\n", then per page "<length>\n<bytes>"
//   tuvek-doc-text pdf-count  "<pages>\n" only
//   tuvek-doc-text docx       the text; or, with exit status `unreadable`,
//                             the error text that says why not
// The exit statuses below are shared by the helper and this side.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace text_cache::helper {

//! The longest document text kept, in bytes. The helper stops once a text
//! passes it, and the application never reads more than this (and the
//! framing around it) from a helper.
inline constexpr std::size_t MAX_TEXT = std::size_t{64} << 20;
inline constexpr std::string_view TEXT_TOO_LARGE = "Document text is larger than 64 MiB";

//! The helper's exit statuses.
inline constexpr int EXIT_DONE = 0;
//! The document cannot be read (damaged, encrypted, not of its kind).
inline constexpr int EXIT_UNREADABLE = 1;
inline constexpr int EXIT_USAGE = 2;
//! The text passed MAX_TEXT.
inline constexpr int EXIT_TOO_LARGE = 3;
//! Its standard output could not be written (no one reads it any more).
inline constexpr int EXIT_OUTPUT_FAILED = 4;

//! The job names of the command line.
inline constexpr std::string_view JOB_PDF = "pdf";
inline constexpr std::string_view JOB_PDF_COUNT = "pdf-count";
inline constexpr std::string_view JOB_DOCX = "docx";

enum class Ending {
  //! Exit status EXIT_DONE: `output` is the result.
  done,
  //! EXIT_UNREADABLE: `output` is what the helper said about it.
  unreadable,
  //! EXIT_TOO_LARGE, or more output than any text within MAX_TEXT gives.
  too_large,
  //! Anything else: a crash, a limit passed, another exit status.
  failed,
};

struct Run {
  Ending ending = Ending::failed;
  std::string output;
};

//! Runs the helper on `job` with the file open as `document` as its
//! standard input, read from its start: the document is never copied into
//! this process. Within the helper's limits (the helper sets its own memory
//! and CPU limits; this side kills it after a wall-clock limit, or once its
//! output passes what a text of MAX_TEXT needs). Its standard error goes to
//! /dev/null. The error, when it cannot be started at all: "cannot start
//! {program}: {system's text}".
[[nodiscard]] util::Result<Run> run(std::string_view job, int document);

//! The same with `input`, bytes in memory, as the document.
[[nodiscard]] util::Result<Run> run(std::string_view job, std::string_view input);

//! The helper program: TUVEK_TEST_TEXT_HELPER when set (tests only), else
//! tuvek-doc-text beside the running program, else the one this build made.
std::filesystem::path helper_path();

}  // namespace text_cache::helper

// tuvek-doc-text: the text of a PDF or DOCX document, for the text cache.
//
// Parsing documents runs here, in a process of its own, so that a document
// that crashes the parser, eats memory or loops forever takes down this
// process and not the application. The application starts it once per
// document (text_cache/helper.h, which also gives the exit statuses):
//
//   tuvek-doc-text pdf        the PDF's bytes on standard input; on standard
//                             output the page count, then each page's text
//                             in page order, every number a decimal line:
//                               <pages>\n  then per page  <length>\n<bytes>
//   tuvek-doc-text pdf-count  the same input; only "<pages>\n"
//   tuvek-doc-text docx       the DOCX's bytes on standard input; on
//                             standard output its text, or, when it cannot
//                             be read, the error text that says why
//
// Exit status 0 when the document was read, 1 when it cannot be (damaged,
// encrypted, not of its kind), 2 for a wrong command line, 3 when its text
// is larger than the application keeps, 4 when the output cannot be
// written. Nothing is written to standard
// error on purpose; the parsers' own complaints go wherever the caller
// sends standard error.

#include "text_cache/docx_reader.h"
#include "text_cache/helper.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace helper = text_cache::helper;

namespace {

// The limits a hostile document runs into. CPU time rather than wall time,
// so a long legitimate document on a busy machine is not cut short; the
// caller keeps a wall-clock limit of its own above this one.
constexpr rlim_t k_address_space = rlim_t{2} << 30;
constexpr rlim_t k_cpu_seconds = 120;

void set_limit(int resource, rlim_t value) {
  struct rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

bool read_all(int fd, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ignore_message(const std::string&, void*) {}

// The page's text in reading order, without the page break and the line
// ends that the text layout closes every page with: pages are separated by
// the caller, and a page without text is empty.
std::string page_text(const poppler::document& document, int index) {
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) return {};
  poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string text(utf8.begin(), utf8.end());
  if (!text.empty() && text.back() == '\f') text.pop_back();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int pdf(const std::string& bytes, bool count_only) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return helper::EXIT_UNREADABLE;
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return helper::EXIT_UNREADABLE;

  int pages = document->pages();
  if (pages < 0) return helper::EXIT_UNREADABLE;
  if (!write_all(std::to_string(pages) + "\n")) return helper::EXIT_OUTPUT_FAILED;
  if (count_only) return helper::EXIT_DONE;
  // The pages' texts joined with a form feed between them, as the
  // application joins them.
  std::size_t joined = 0;
  for (int index = 0; index < pages; ++index) {
    std::string text = page_text(*document, index);
    joined += text.size() + (index > 0 ? 1 : 0);
    if (joined > helper::MAX_TEXT) return helper::EXIT_TOO_LARGE;
    if (!write_all(std::to_string(text.size()) + "\n") || !write_all(text)) return helper::EXIT_OUTPUT_FAILED;
  }
  return helper::EXIT_DONE;
}

int docx(const std::string& bytes) {
  auto text = text_cache::docx_reader::extract_text(bytes);
  if (text) return write_all(*text) ? helper::EXIT_DONE : helper::EXIT_OUTPUT_FAILED;
  if (text.error() == helper::TEXT_TOO_LARGE) return helper::EXIT_TOO_LARGE;
  write_all(text.error());
  return helper::EXIT_UNREADABLE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view job = argc == 2 ? argv[1] : "";
  if (job != helper::JOB_PDF && job != helper::JOB_PDF_COUNT && job != helper::JOB_DOCX) return helper::EXIT_USAGE;
  set_limit(RLIMIT_AS, k_address_space);
  set_limit(RLIMIT_CPU, k_cpu_seconds);
  set_limit(RLIMIT_CORE, 0);
  poppler::set_debug_error_function(ignore_message, nullptr);

  std::string bytes;
  if (!read_all(STDIN_FILENO, bytes)) return helper::EXIT_UNREADABLE;
  if (job == helper::JOB_DOCX) return docx(bytes);
  return pdf(bytes, job == helper::JOB_PDF_COUNT);
}

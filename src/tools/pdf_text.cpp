// tuvek-pdf-text: the text of a PDF, page by page, for the text cache.
//
// PDF parsing runs here, in a process of its own, so that a document that
// crashes the parser, eats memory or loops forever takes down this process
// and not the application. The application starts it once per document.
//
//   tuvek-pdf-text          the PDF's bytes on standard input; on standard
//                           output the page count, then each page's text
//                           in page order, every number a decimal line:
//                             <pages>\n  then per page  <length>\n<bytes>
//   tuvek-pdf-text --count  the same input; only "<pages>\n"
//
// Exit status 0 when the document was read, 1 when it cannot be (damaged,
// encrypted, not a PDF), 2 for a wrong command line. Nothing is written to
// standard error on purpose; the parser's own complaints go wherever the
// caller sends standard error.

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

}  // namespace

int main(int argc, char** argv) {
  bool count_only = false;
  if (argc == 2 && std::string_view(argv[1]) == "--count") {
    count_only = true;
  } else if (argc != 1) {
    return 2;
  }
  set_limit(RLIMIT_AS, k_address_space);
  set_limit(RLIMIT_CPU, k_cpu_seconds);
  set_limit(RLIMIT_CORE, 0);
  poppler::set_debug_error_function(ignore_message, nullptr);

  std::string bytes;
  if (!read_all(STDIN_FILENO, bytes) || bytes.size() > static_cast<std::size_t>(INT_MAX)) return 1;
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return 1;

  int pages = document->pages();
  if (pages < 0) return 1;
  if (!write_all(std::to_string(pages) + "\n")) return 1;
  if (count_only) return 0;
  for (int index = 0; index < pages; ++index) {
    std::string text = page_text(*document, index);
    if (!write_all(std::to_string(text.size()) + "\n") || !write_all(text)) return 1;
  }
  return 0;
}

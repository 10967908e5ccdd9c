/*
 * Builds small PDF and ZIP-based documents and returns their bytes as strings. The PDF is
 * assembled directly in memory, with byte offsets noted as its objects are appended. Archives go
 * through libzip into a temporary folder and are read back after close(), which is when libzip
 * pulls the data from its sources. The large-member path feeds libzip a stream that is compressed
 * in advance and generated on demand, so neither the inflated nor the compressed member is ever
 * held whole.
 */
#include "support/documents.h"

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

// Parentheses delimit a PDF string and the backslash escapes, so each gets a backslash in front:
// a(b becomes (a\(b).
std::string pdf_string(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "(" + escaped + ")";
}

std::string page_content(std::string_view text) {
  if (text.empty()) return {};
  // Text starts at 72, 740, and 14 TL sets the line distance that T* moves down by. "a\nb" thus
  // gives (a) Tj, then T* (b) Tj.
  std::string content = "BT /F1 12 Tf 14 TL 72 740 Td\n";
  bool first = true;
  while (true) {
    auto newline = text.find('\n');
    // On the last line newline is npos, and substr then takes all that is left.
    content += (first ? "" : "T* ") + pdf_string(text.substr(0, newline)) + " Tj\n";
    first = false;
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return content + "ET";
}

// Nothing reaches the disk before close(), so whatever a source reads from must stay valid until
// then.
struct ArchiveWriter {
  explicit ArchiveWriter(const std::filesystem::path& path) {
    int error = 0;
    archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
  }
  void add(const std::string& name, zip_source_t* source, bool deflate = true) {
    if (!source) throw std::runtime_error("zip source failed");
    // On success the archive owns the source; on failure it still belongs to the caller, which is
    // why it is freed below.
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("zip_file_add failed");
    }
    if (deflate) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    // A fixed time, so that the same members always make the same bytes.
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 1700000000, 0);
  }
  void close() {
    if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
  }
  zip_t* archive;
};

// A member handed to the archive already deflated: one chunk of the
// pattern compressed once with a full flush (so it refers to nothing before
// it), repeated, then an empty final block. Hundreds of megabytes inflated
// cost a few milliseconds to make.
struct PrecompressedSource {
  std::string block;
  std::size_t repeats = 0;
  std::size_t inflated_size = 0;
  std::uint32_t crc = 0;
  std::size_t offset = 0;  // into the compressed stream
  zip_error_t error{};

  // The length is given explicitly because the second byte is a NUL, at which a view made from a
  // plain literal would stop.
  static constexpr std::string_view k_final_block{"\x03\x00", 2};

  std::size_t compressed_size() const { return block.size() * repeats + k_final_block.size(); }
  // Maps a stream position to its byte without building the stream. With a 10-byte block and 3
  // repeats, positions 0 to 29 read block[position % 10], and 30 and 31 read the final block.
  char at(std::size_t position) const {
    std::size_t repeated = block.size() * repeats;
    return position < repeated ? block[position % block.size()] : k_final_block[position - repeated];
  }
};

PrecompressedSource* precompressed(std::string_view pattern, std::size_t size) {
  // The chunk holds whole patterns and reaches at least 1 MiB. The pattern must not be empty,
  // since the loop ends only by growth.
  std::string chunk;
  while (chunk.size() < (std::size_t{1} << 20)) chunk.append(pattern);
  auto* source = new PrecompressedSource;
  // Rounds up to whole chunks: with a chunk of exactly 1 MiB, a size of 2.5 MiB gives 3 repeats
  // and 3 MiB inflated.
  source->repeats = (size + chunk.size() - 1) / chunk.size();
  source->inflated_size = source->repeats * chunk.size();

  z_stream stream{};
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // ZIP members use. Level 1 favours speed.
  deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The 16 extra bytes leave room for the flush marker, as the whole chunk has to fit through a
  // single deflate call.
  source->block.resize(deflateBound(&stream, chunk.size()) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
  stream.avail_in = static_cast<uInt>(chunk.size());
  stream.next_out = reinterpret_cast<Bytef*>(source->block.data());
  stream.avail_out = static_cast<uInt>(source->block.size());
  // A full flush also ends the output on a byte boundary, so copies of the block can simply follow
  // one another.
  deflate(&stream, Z_FULL_FLUSH);
  source->block.resize(stream.total_out);
  deflateEnd(&stream);

  uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  uLong crc = 0;
  for (std::size_t i = 0; i < source->repeats; ++i) {
    // Derives the CRC of the joined data from the two CRCs and the chunk's length, without going
    // over the bytes again. The starting 0 is the CRC of no data.
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk.size()));
  }
  source->crc = static_cast<std::uint32_t>(crc);
  return source;
}

// The callback through which libzip reads the member. The state belongs to the libzip source once
// that exists, and is deleted on ZIP_SOURCE_FREE.
zip_int64_t precompressed_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<PrecompressedSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each opening starts from the beginning, so the stream can be read more than once.
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      // Never hands out more than remains; at the end n is 0, which tells libzip that the data is
      // finished.
      std::size_t n = std::min<std::size_t>(length, source->compressed_size() - source->offset);
      for (std::size_t i = 0; i < n; ++i) out[i] = source->at(source->offset + i);
      source->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->inflated_size;
      stat->comp_size = source->compressed_size();
      // Reporting the data as deflated, with its inflated size and CRC, lets libzip store the
      // stream as it is. The valid bits name the fields that were filled in.
      stat->comp_method = ZIP_CM_DEFLATE;
      stat->crc = source->crc;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the variable argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

std::string make_pdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  // Object numbers are fixed by push order: 1 catalog, 2 page tree, 3 font, then two for each
  // page. Page i is object 4 + 2i and its content 5 + 2i, so the second page uses 6 and 7.
  // Reordering the pushes breaks these references.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    std::string content = page_content(pages[i]);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the cross-reference table needs the byte position
    // where each object starts.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The table also counts entry 0, the head of the free list: one page makes 5 objects and a count
  // of 6.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes, as readers find entries by multiplication; the space
    // before the newline is part of that.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  TempDir dir;
  auto path = dir / "archive.zip";
  ArchiveWriter writer(path);
  for (const auto& [name, bytes] : members) {
    // The archive copies the bytes when it is closed; keep them alive till then.
    writer.add(name, zip_source_buffer(writer.archive, bytes.data(), bytes.size(), 0));
  }
  writer.close();
  return TempDir::read(path);
}

std::string make_docx(std::string_view xml) {
  return make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::string(xml)}});
}

std::string document_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

std::string make_zip_with_large_member(const std::string& name, std::string_view pattern, std::size_t size) {
  TempDir dir;
  auto path = dir / "archive.zip";
  ArchiveWriter writer(path);
  auto* state = precompressed(pattern, size);
  zip_source_t* source = zip_source_function(writer.archive, precompressed_source, state);
  // Without a source no ZIP_SOURCE_FREE will come, so the state is deleted here; add() then throws
  // on the null source.
  if (!source) delete state;
  writer.add(name, source, false);
  writer.close();
  return TempDir::read(path);
}

}  // namespace testing_support

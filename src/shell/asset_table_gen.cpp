// Build step: turns the front end's build folder into the embedded asset
// table. Every file becomes one brotli stream in a blob that the generated
// source pulls in with .incbin; the source holds the sorted key table and the
// content-security-policy hashes of the scripts.
//
//   tuvek_asset_gen <front-end build folder> <output .cpp> <output blob>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string content;
  std::string compressed;
};

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return key.ends_with(s); });
}

bool is_script(std::string_view key) { return ends_with_any(key, {".js", ".mjs"}); }

BrotliEncoderMode mode_for(std::string_view key) {
  if (ends_with_any(key, {".woff2", ".woff"})) return BROTLI_MODE_FONT;
  if (ends_with_any(key, {".js", ".mjs", ".css", ".html", ".svg", ".json", ".txt", ".map"})) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::string compress(const File& file) {
  std::string out(BrotliEncoderMaxCompressedSize(file.content.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(file.key), file.content.size(),
                             reinterpret_cast<const std::uint8_t*>(file.content.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "tuvek_asset_gen: cannot compress " << file.key << "\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// "'sha256-" + standard base64 of the digest (with its padding) + "'".
std::string csp_hash(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// Contents of the page's inline scripts: <script> elements without src.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, tag_end - at);
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string_view::npos) break;
    if (tag.find(" src=") == std::string_view::npos) out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return out;
}

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tuvek_asset_gen <front-end build folder> <output .cpp> <output blob>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_source = argv[2];
  const fs::path out_blob = fs::absolute(argv[3]);

  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    File file;
    file.key = "/" + fs::relative(entry.path(), root).generic_string();
    file.content = read_file(entry.path());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
    std::cerr << "tuvek_asset_gen: " << root << " has no index.html; build the front end first\n";
    return 1;
  }

  // The highest brotli quality is slow on the large bundles: spread the
  // files over the cores.
  {
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&files, w, workers] {
        for (std::size_t i = w; i < files.size(); i += workers) files[i].compressed = compress(files[i]);
      });
    }
  }

  std::ofstream blob(out_blob, std::ios::binary | std::ios::trunc);
  std::ostringstream entries;
  std::size_t offset = 0;
  for (const File& file : files) {
    blob.write(file.compressed.data(), static_cast<std::streamsize>(file.compressed.size()));
    entries << "    AssetEntry{" << literal(file.key) << ", " << offset << "u, " << file.compressed.size() << "u, "
            << file.content.size() << "u},\n";
    offset += file.compressed.size();
  }
  blob.close();

  std::vector<std::string> script_hashes;
  for (const File& file : files) {
    if (is_script(file.key)) script_hashes.push_back(csp_hash(file.content));
  }
  std::vector<std::string> page_hashes;
  for (const File& file : files) {
    if (file.key != "/index.html") continue;
    for (const std::string& script : inline_scripts(file.content)) page_hashes.push_back(csp_hash(script));
  }

  const std::string blob_path = out_blob.string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
    std::cerr << "tuvek_asset_gen: the build folder's path must not hold quotes or backslashes\n";
    return 1;
  }

  std::ostringstream source;
  source << "// Generated from the front end's build by tuvek_asset_gen. Do not edit.\n"
            "#include \"shell/assets.h\"\n\n"
            "#include <array>\n\n"
            "__asm__(\n"
            "    \".pushsection .rodata.tuvek_assets, \\\"a\\\", @progbits\\n\"\n"
            "    \".balign 16\\n\"\n"
            "    \".globl tuvek_embedded_asset_blob\\n\"\n"
            "    \"tuvek_embedded_asset_blob:\\n\"\n"
            "    \".incbin \\\""
         << blob_path
         << "\\\"\\n\"\n"
            "    \".byte 0\\n\"\n"
            "    \".popsection\\n\");\n\n"
            "extern \"C\" const unsigned char tuvek_embedded_asset_blob[];\n\n"
            "namespace shell {\n"
            "namespace {\n\n"
            "constexpr std::array<AssetEntry, "
         << files.size() << "> kEntries{{\n"
         << entries.str() << "}};\n\n";
  source << "constexpr std::array<std::string_view, " << script_hashes.size() << "> kScriptHashes{{\n";
  for (const std::string& hash : script_hashes) source << "    " << literal(hash) << ",\n";
  source << "}};\n\n";
  source << "constexpr std::array<std::string_view, " << page_hashes.size() << "> kIndexHashes{{\n";
  for (const std::string& hash : page_hashes) source << "    " << literal(hash) << ",\n";
  source << "}};\n\n"
            "constexpr std::array<PageHashes, 1> kPages{{{\"/index.html\", kIndexHashes}}};\n\n"
            "constexpr EmbeddedAssets kAssets(kEntries, tuvek_embedded_asset_blob, kScriptHashes, kPages);\n\n"
            "}  // namespace\n\n"
            "const EmbeddedAssets& embedded_assets() { return kAssets; }\n\n"
            "}  // namespace shell\n";

  // Rewrite the source only when it changed, so an unchanged front end does
  // not recompile anything.
  const std::string text = source.str();
  if (!fs::exists(out_source) || read_file(out_source) != text) {
    std::ofstream(out_source, std::ios::binary | std::ios::trunc) << text;
  }
  std::cout << "tuvek_asset_gen: " << files.size() << " files, " << offset << " bytes stored\n";
  return 0;
}

/*
 * Builds a throwaway certificate authority with openssl, starts a local HTTPS server with a
 * certificate from it, and makes and uses minisign keys. The UpdateServer constructor needs its
 * order: certificates and a routes file first, then the process, then the port it prints, from
 * which the origin is formed. Later calls to serve() replace the routes file, and the trust calls
 * switch the authority through an environment variable.
 */
#include "support/update_server.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include "json/codec.h"
#include "updates/check.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

void run(const std::string& command) {
  // The tools' output is discarded, so their exit status alone decides and the exception names the
  // command to repeat by hand.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string new_key(const fs::path& file) {
  // -nodes leaves the key unencrypted, so openssl asks for no passphrase and the command runs
  // unattended.
  return " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quoted(file);
}

}  // namespace

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

UpdateServer::UpdateServer() {
  const TempDir& d = m_dir;
  run("openssl req -x509" + new_key(d / "ca.key") + " -out " + quoted(d / "ca.pem") +
      " -days 2 -subj '/CN=Tuvek test authority'");
  // This second authority signs nothing here; it exists to be trusted in place of the one behind
  // the server's certificate.
  run("openssl req -x509" + new_key(d / "other.key") + " -out " + quoted(d / "other.pem") + " -days 2 -subj /CN=other");
  // TLS clients match the host against these names, and the origin uses localhost.
  d.write("san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run("openssl req" + new_key(d / "server.key") + " -out " + quoted(d / "server.csr") + " -subj /CN=localhost");
  run("openssl x509 -req -in " + quoted(d / "server.csr") + " -CA " + quoted(d / "ca.pem") + " -CAkey " +
      quoted(d / "ca.key") + " -CAcreateserial -days 2 -extfile " + quoted(d / "san.ext") + " -out " +
      quoted(d / "server.pem"));
  // An empty set of routes is written first, so that the file exists when the server starts with
  // its path.
  serve(json::Object{});
  m_process.emplace(ChildProcess::spawn({std::string(TUVEK_SOURCE_DIR) + "/tests/updates/update_server.py",
                                         (d / "server.pem").string(), (d / "server.key").string(),
                                         (d / "routes.json").string()}));
  // Blocks until the server prints its first line. If it exits before that, the line is empty and
  // the check below throws.
  const std::string line = m_process->read_line();
  if (!line.starts_with("port ")) throw std::runtime_error("the update server did not start: " + line);
  m_origin = "https://localhost:" + line.substr(5);
  setenv("TUVEK_TEST_UPDATE_HOST", m_origin.c_str(), 1);
  trust_own_authority();
}

void UpdateServer::trust_own_authority() const {
  setenv("TUVEK_TEST_UPDATE_CA", (m_dir / "ca.pem").c_str(), 1);
}

void UpdateServer::trust_other_authority() const {
  setenv("TUVEK_TEST_UPDATE_CA", (m_dir / "other.pem").c_str(), 1);
}

void UpdateServer::serve(const json::Object& routes) const {
  m_dir.write("routes.json.new", json::to_compact_text(json::Value(routes)));
  // A rename within one folder swaps the file in one step, so a reader gets the old routes or the
  // new ones, never half of them.
  fs::rename(m_dir / "routes.json.new", m_dir / "routes.json");
}

Keys make_key(const TempDir& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path sec = dir / (name + ".key");
  // -W makes a key without a password, so that neither this command nor sign() stops at a prompt.
  run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(sec));
  const std::string file = TempDir::read(pub);
  // The build's form of the key: the base64 of the whole file.
  std::string encoded(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing zero byte: 3 input bytes reserve 5 characters, cut to 4
  // here.
  encoded.resize(encoded.find('\0'));
  auto key = updates::parse_public_key_setting(encoded);
  if (!key) throw std::runtime_error(key.error());
  return {*key, sec};
}

std::string release_comment(const std::string& version) { return "tuvek " + version + " " + updates::get_platform_key(); }

std::string sign(const fs::path& file, const fs::path& secret, const std::string& flags, const std::string& comment) {
  const fs::path signature = file.string() + ".minisig";
  // An old signature is removed first, so what is read below can only come from this run.
  fs::remove(signature);
  // `flags` goes in unquoted so that it can hold several options or none. The comment becomes a
  // path only to pass through quoted().
  run("minisign -S " + flags + " -s " + quoted(secret) + " -m " + quoted(file) + " -t " + quoted(fs::path(comment)));
  return TempDir::read(signature);
}

}  // namespace testing_support

#pragma once

// What the update tests and the download benchmark serve and sign: a
// loopback HTTPS server (tests/updates/update_server.py) behind a
// certificate authority made for the occasion, and minisign keys and
// signatures made with Debian's minisign. The server's origin goes into
// TUVEK_TEST_UPDATE_HOST and its authority into TUVEK_TEST_UPDATE_CA.

#include <filesystem>
#include <optional>
#include <string>

#include "json/value.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"

namespace testing_support {

//! A path in single quotes for a shell command.
std::string quoted(const std::filesystem::path& path);

class UpdateServer {
 public:
  UpdateServer();

  const std::string& origin() const { return m_origin; }
  const TempDir& dir() const { return m_dir; }
  void trust_own_authority() const;
  //! Makes the client trust another authority only: the server's certificate is then untrusted.
  void trust_other_authority() const;

  //! The answers from now on: path -> {"status", "body" | "file", "headers", "stall_after"}.
  void serve(const json::Object& routes) const;

 private:
  TempDir m_dir;
  std::optional<ChildProcess> m_process;
  std::string m_origin;
};

struct Keys {
  updates::PublicKey key;
  std::filesystem::path secret;
};

//! A new key pair in `dir`; the public half read from the build's form of it.
Keys make_key(const TempDir& dir, const std::string& name);

//! The trusted comment that scripts/package signs a release of `version`
//! for this platform with: "tuvek <version> <platform>".
std::string release_comment(const std::string& version);

//! minisign's signature of `file` (with `flags`, such as "-l") and the
//! trusted comment `comment`.
std::string sign(const std::filesystem::path& file, const std::filesystem::path& secret, const std::string& flags = "",
                 const std::string& comment = release_comment("1.0.6"));

}  // namespace testing_support

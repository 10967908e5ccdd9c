/*
 * Runs the updater calls on detached threads, one at a time: a busy flag turns away a call that
 * arrives during another instead of queueing it. Shared state carries the result of each step to
 * the next, so check has to find an offer before download can fetch it, and install needs a
 * finished download. Each thread holds the state and the app handle by shared pointer, so it can
 * outlive the object that started it.
 */
#include "shell/updater_calls.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "json/codec.h"
#include "updates/updater.h"
#include "version.h"

namespace fs = std::filesystem;

namespace shell {
namespace {

// The mutex guards the fields below it except `program`, which is set before the first thread
// starts and only read afterwards.
struct UpdaterState {
  std::mutex mutex;
  fs::path program;  // where the program was started from
  std::optional<updates::OfferedUpdate> offered;
  std::optional<fs::path> staging;  // holds the verified download
  bool busy = false;
};

void emit(AppHandle& app, std::string_view event, json::Value data = {}) {
  json::Object payload{{"event", json::Value(event)}};
  if (!data.is_null()) payload.emplace_back("data", std::move(data));
  app.emit("tuvek://updater-download", json::to_compact_text(json::Value(std::move(payload))));
}

// The caller holds the mutex. A folder that cannot be deleted is forgotten all the same.
void remove_staging(UpdaterState& state) {
  if (!state.staging) return;
  std::error_code ignored;
  fs::remove_all(*state.staging, ignored);
  state.staging.reset();
}

util::Result<json::Value> check(UpdaterState& state) {
  auto offer = TRY(updates::check_for_self_update(app::kVersion));
  std::lock_guard lock(state.mutex);
  // No offer overwrites an earlier one too, so download then refuses; a failed check returns above
  // and leaves the old offer in place.
  state.offered = offer;
  if (!offer) return json::Value();
  return json::Value(json::Object{{"version", json::Value(offer->version)},
                                  {"body", offer->body ? json::Value(*offer->body) : json::Value()}});
}

util::Status download(UpdaterState& state, AppHandle& app) {
  std::optional<updates::OfferedUpdate> offered;
  {
    // The offer is copied so that the mutex is free during the long download; otherwise a second
    // call would wait for it instead of being rejected as busy.
    std::lock_guard lock(state.mutex);
    offered = state.offered;
  }
  if (!offered) return util::fail("No update has been offered: check for updates first");
  const auto key_text = updates::build_public_key();
  if (!key_text) return util::fail("This build offers no updates");
  const auto key = TRY(updates::parse_public_key_setting(*key_text));
  const fs::path installation = TRY(updates::installation_of(state.program));
  const fs::path staging = TRY(updates::make_staging_folder(installation));
  updates::DownloadEvents events{
      .started =
          [&](std::optional<std::uint64_t> length) {
            emit(app, "Started",
                 json::Value(json::Object{{"contentLength", length ? json::Value(*length) : json::Value()}}));
          },
      .progress = [&](std::size_t length) {
        emit(app, "Progress", json::Value(json::Object{{"chunkLength", json::Value(std::uint64_t{length})}}));
      },
      .finished = [&] { emit(app, "Finished"); },
  };
  auto file = updates::download_release(*offered, app::kVersion, key, staging, events);
  std::lock_guard lock(state.mutex);
  // Drops the previous download even when the new one failed, so after a failure there is nothing
  // to install.
  remove_staging(state);
  if (!file) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return util::fail(file.error());
  }
  state.staging = staging;
  return {};
}

util::Status install(UpdaterState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.staging) return util::fail("Nothing has been downloaded to install");
  const fs::path installation = TRY(updates::installation_of(state.program));
  auto installed = updates::install_release(*state.staging / "update.tar.gz", installation);
  // The download is used up whether or not installing worked; another try needs a new download,
  // but not a new check.
  remove_staging(state);
  return installed;
}

bool is_updater_call(std::string_view name) {
  return name == "plugin:updater|check" || name == "plugin:updater|download" || name == "plugin:updater|install" ||
         name == "plugin:updater|download_and_install";
}

class UpdaterCalls final : public ShellCalls {
 public:
  explicit UpdaterCalls(std::shared_ptr<AppHandle> app) : m_state(std::make_shared<UpdaterState>()), m_app(std::move(app)) {
    std::error_code error;
    // Read before any install can replace the program file, after which the link may name a moved
    // or deleted file.
    m_state->program = fs::read_symlink("/proc/self/exe", error);
  }

  void handle(std::string_view name, const json::Value&, std::shared_ptr<PageReply> reply) override {
    std::thread([state = m_state, app = m_app, name = std::string(name), reply = std::move(reply)] {
      {
        std::lock_guard lock(state->mutex);
        // Tested and set under one lock, so two threads cannot both find it clear.
        if (state->busy) {
          reply->reject_text("An update is already being checked, downloaded or installed");
          return;
        }
        state->busy = true;
      }
      util::Result<json::Value> answer = json::Value();
      if (!is_updater_call(name)) {
        answer = util::fail(name + " is not supported on Linux");
      } else if (name == "plugin:updater|check") {
        answer = check(*state);
      } else {
        // Starts as success, so a plain install passes the test below, while a failed download
        // skips the install step.
        util::Status done;
        if (name == "plugin:updater|download" || name == "plugin:updater|download_and_install") {
          done = download(*state, *app);
        }
        if (done && (name == "plugin:updater|install" || name == "plugin:updater|download_and_install")) {
          done = install(*state);
        }
        if (!done) answer = util::fail(done.error());
      }
      {
        // Cleared before the reply is sent, so a page that makes its next call on hearing the
        // answer is not turned away as busy.
        std::lock_guard lock(state->mutex);
        state->busy = false;
      }
      if (answer) {
        reply->resolve_json(json::to_compact_text(*answer));
      } else {
        reply->reject_text(answer.error());
      }
    }).detach();
  }

 private:
  std::shared_ptr<UpdaterState> m_state;
  std::shared_ptr<AppHandle> m_app;
};

}  // namespace

std::unique_ptr<ShellCalls> make_updater_calls(std::shared_ptr<AppHandle> app) {
  return std::make_unique<UpdaterCalls>(std::move(app));
}

}  // namespace shell

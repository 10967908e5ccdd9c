#pragma once

// Installation of the embedding model: the files shipped in the
// application's resources are copied once into the home data folder, where
// the embedder reads them, and a version marker written last marks the copy
// complete.

#include "util/result.h"

#include <filesystem>
#include <memory>
#include <string>

class AppHandle;

namespace commands {

//! Makes sure `~/.tuvek/models/all-MiniLM-L6-v2` holds the model, copying it
//! from the resources when it is not complete; returns the folder's path.
[[nodiscard]] util::Result<std::string> ensure_model_available(std::shared_ptr<AppHandle> app);

}  // namespace commands

#pragma once

// The three documents a new project starts with, shipped inside the program.

#include <span>
#include <string_view>

namespace commands {

struct StarterDocument {
  //! The name it is written under when that name is free.
  std::string_view file_name;
  std::string_view text;
  //! The start of the line printed when it cannot be written; the system's
  //! reason follows.
  std::string_view failure_line;
};

//! Starter_Document.md, Welcome.md and Markdown_Formatting_Basics.md, in
//! the order they are written.
std::span<const StarterDocument> starter_documents();

}  // namespace commands

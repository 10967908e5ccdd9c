/*
 * Checks how a path maps to a viewer kind and an editable flag, and how kinds convert to names and
 * back. The first test walks a table whose rows hold a path with both expected answers; the second
 * goes from number to kind to name and back to kind.
 */
#include "file_types.h"

#include <gtest/gtest.h>

namespace {

using file_types::ViewerType;

struct KindCase {
  const char* path;
  ViewerType kind;
  // In the table below this is true exactly for the markdown and text kinds.
  bool editable;
};

TEST(FileTypesTest, KindAndEditabilityFromTheName) {
  const KindCase cases[] = {
      {"notes.md", ViewerType::markdown, true},
      {"NOTES.MD", ViewerType::markdown, true},
      {"a.Markdown", ViewerType::markdown, true},
      {"a.txt", ViewerType::text, true},
      {"paper.PDF", ViewerType::pdf, false},
      {"report.docx", ViewerType::docx, false},
      {"photo.JPEG", ViewerType::image, false},
      {"pic.webp", ViewerType::image, false},
      // Pictures the image viewer cannot show are binary.
      {"logo.svg", ViewerType::other, false},
      {"scan.tiff", ViewerType::other, false},
      {"IMG.HEIC", ViewerType::other, false},
      {"archive.tar.gz", ViewerType::other, false},
      {"x.7z", ViewerType::other, false},
      {"libfoo.so", ViewerType::other, false},
      // Unknown extensions and names without one are text, and editable.
      {"data.json", ViewerType::text, true},
      {"script.py", ViewerType::text, true},
      {"table.csv", ViewerType::text, true},
      {"Makefile", ViewerType::text, true},
      {".gitignore", ViewerType::text, true},
      {"trailing.", ViewerType::text, true},
      {"", ViewerType::text, true},
      // The last "." of the whole path counts, even in a folder name.
      {"v1.2/README", ViewerType::text, true},
      {"/home/u/proj.zip/LICENSE", ViewerType::text, true},
      {"/home/u/project/sub/readme.md", ViewerType::markdown, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_types::get_viewer_type(c.path), c.kind) << c.path;
    EXPECT_EQ(file_types::is_editable_file(c.path), c.editable) << c.path;
  }
}

TEST(FileTypesTest, KindNamesRoundTrip) {
  // Indexed by the enum's numeric value, so the order here must match ViewerType: 2 is cast to the
  // kind named "pdf". A kind added to the enum stays untested until this list and the loop bound
  // grow.
  const char* names[] = {"markdown", "text", "pdf", "image", "docx", "other"};
  for (int number = 0; number < 6; ++number) {
    auto kind = static_cast<ViewerType>(number);
    EXPECT_EQ(file_types::viewer_type_name(kind), names[number]);
    EXPECT_EQ(file_types::viewer_type_from_name(names[number]), kind);
  }
  // Names match by exact case, unlike the extensions above, where "NOTES.MD" counts as markdown.
  EXPECT_EQ(file_types::viewer_type_from_name("Markdown"), std::nullopt);
}

}  // namespace

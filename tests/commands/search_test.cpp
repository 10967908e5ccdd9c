/*
 * Runs project search from end to end: a test writes files into a project, sends `search_project`
 * through the command client and compares the reply, in most cases as one exact string. The
 * helpers at the top build both sides. search_args makes the request, while name_hit, line_hit and
 * response spell out the expected JSON by hand, so key order and null fields are checked too.
 * Replies too large to spell out are parsed by reply_value and picked apart with at. The thread
 * test goes past the command and calls commands::search_project_at, since it has to choose the
 * number of threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "commands/search.h"
#include "json/codec.h"
#include "support/command_client.h"
#include "support/temp_dir.h"
#include "text_cache.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandClient;
using testing_support::ProjectClient;

// The command requires all four keys, so each is sent even at its default. The default id "1" is
// also the default in response(); a test that passes another id here has to pass it there as well.
json::Object search_args(std::string query, bool case_sensitive = false, bool whole_word = false,
                         std::string search_id = "1") {
  return {{"query", std::move(query)},
          {"caseSensitive", case_sensitive},
          {"wholeWord", whole_word},
          {"searchId", std::move(search_id)}};
}

// Looks up a member without failing on a missing key: the caller gets a default-constructed Value,
// so nested calls such as at(at(reply, "file_match_counts"), "a.md") need no check in between. A
// member that is found is returned by reference into `value`, which must outlive the result.
const json::Value& at(const json::Value& value, std::string_view key) {
  // Static because a reference to it is returned; a plain local would be gone by the time the
  // caller reads it.
  static const json::Value k_missing;
  const json::Value* member = value.find(key);
  return member ? *member : k_missing;
}

// The reply's JSON, parsed, for the checks that look inside it.
json::Value reply_value(const std::string& reply) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. An
  // "err:..." reply is recorded as a failure here, and what is left of it from the colon on is not
  // JSON, so the caller receives a default Value and its own checks fail too.
  EXPECT_TRUE(reply.starts_with("ok:")) << reply.substr(0, 300);
  return json::parse(reply.substr(3)).value_or(json::Value());
}

// A hit on the file name has no line, so the number and all three context fields are null. Path
// and name go in without JSON escaping; use only names that need none.
std::string name_hit(std::string_view path, std::string_view name) {
  return "{\"file_path\":\"" + std::string(path) + "\",\"file_name\":\"" + std::string(name) +
         "\",\"match_type\":\"name\",\"line_number\":null,\"context_before\":null,\"context_line\":null,"
         "\"context_after\":null}";
}

// Keeps a missing neighbour apart from an empty one: nullopt becomes null, while an empty string
// becomes a quoted empty string.
std::string quoted_or_null(const std::optional<std::string>& text) {
  return text ? json::to_compact(*text) : "null";
}

// Lines are numbered from 1. `before` and `after` are the neighbouring lines, nullopt at the start
// or end of the file. The three texts pass through the JSON codec, so control characters such as a
// form feed are escaped the way the codec does it, but path and name are inserted as they are.
std::string line_hit(std::string_view path, std::string_view name, int line, std::optional<std::string> before,
                     std::string text, std::optional<std::string> after) {
  return "{\"file_path\":\"" + std::string(path) + "\",\"file_name\":\"" + std::string(name) +
         "\",\"match_type\":\"content\",\"line_number\":" + std::to_string(line) +
         ",\"context_before\":" + quoted_or_null(before) + ",\"context_line\":" + json::to_compact(text) +
         ",\"context_after\":" + quoted_or_null(after) + "}";
}

// `counts` is ready-made JSON. total_matches is taken from the number of results listed, not from
// the matching lines: 25 matching lines in one file with ten hits shown give a total of 10 beside
// a count of 25.
std::string response(std::vector<std::string> results, std::string counts, bool truncated = false,
                     std::string id = "1") {
  std::string joined;
  for (const auto& r : results) joined += (joined.empty() ? "" : ",") + r;
  return "ok:{\"results\":[" + joined + "],\"total_matches\":" + std::to_string(results.size()) +
         ",\"truncated\":" + (truncated ? "true" : "false") + ",\"search_id\":\"" + id +
         "\",\"file_match_counts\":" + counts + "}";
}

// The empty query succeeds with its id echoed although no root is set, while "x" fails for want of
// one. The test for an empty query therefore has to come before the test for a project.
TEST(ProjectSearch, WithoutAProjectOnlyTheEmptyQueryAnswers) {
  CommandClient client;
  EXPECT_EQ(client.call("search_project", search_args("", false, false, "7")),
            "ok:{\"results\":[],\"total_matches\":0,\"truncated\":false,\"search_id\":\"7\",\"file_match_counts\":{}}");
  EXPECT_EQ(client.call("search_project", search_args("x")), "err:No root path set");
  // Arguments are all required, and typed.
  auto args = search_args("x");
  // json::Object is searched as a sequence of key and value pairs. Erasing the found iterator is
  // valid only because search_args always puts the key in.
  args.erase(std::ranges::find_if(args, [](const auto& m) { return m.first == "caseSensitive"; }));
  EXPECT_EQ(client.call("search_project", args),
            "err:invalid args `caseSensitive` for command `search_project`: command search_project missing "
            "required key caseSensitive");
  args = search_args("x");
  // The number 7 in place of the string "7" must be refused, not converted.
  std::ranges::find_if(args, [](const auto& m) { return m.first == "searchId"; })->second = json::Value(7);
  EXPECT_TRUE(client.call("search_project", args).starts_with("err:invalid args `searchId` for command"));
}

// One project per case, searched through the command surface; the replies
// are compared whole.
TEST(ProjectSearch, RepliesFollowTheMatchingRules) {
  struct Case {
    std::string what;
    // Paths with their contents as raw bytes, so that a case can hold invalid UTF-8, windows-1252
    // or UTF-16.
    std::vector<std::pair<std::string, std::string>> files;
    json::Object args;
    std::string reply;
  };
  std::string crlf;
  for (int i = 0; i < 25; ++i) crlf += "alpha beta\r\n";
  std::vector<std::string> ten_hits;
  for (int line = 1; line <= 10; ++line) {
    ten_hits.push_back(line_hit("crlf.md", "crlf.md", line,
                                line == 1 ? std::nullopt : std::optional<std::string>("alpha beta"), "alpha beta",
                                "alpha beta"));
  }
  // Literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: "\xA9" and "cole" written together would make the c part of the escape. Strings
  // holding NUL bytes are given a length, as in 3 + 5 + 3 = 11 for bad.txt, since they would
  // otherwise end at the first NUL. In whole-word mode a hyphen ends a word and an underscore does
  // not, so "cat-x" matches and "cat_food" does not; that mode also folds case, which lets "SS"
  // find a sharp s.
  const std::vector<Case> cases = {
      {"names first, by lower-cased name",
       {{"b/NOTES.txt", "Some notes"}, {"a/notes.md", "nothing here"}},
       search_args("Notes"),
       response({name_hit("a/notes.md", "notes.md"), name_hit("b/NOTES.txt", "NOTES.txt"),
                 line_hit("b/NOTES.txt", "NOTES.txt", 1, std::nullopt, "Some notes", std::nullopt)},
                "{\"b/NOTES.txt\":1}")},
      {"ten hits a file, all lines counted, line breaks left out",
       {{"crlf.md", crlf}},
       search_args("beta"),
       response(ten_hits, "{\"crlf.md\":25}")},
      {"a line counts once",
       {{"x.md", "one\ncat cat cat\nthree"}},
       search_args("cat"),
       response({line_hit("x.md", "x.md", 2, "one", "cat cat cat", "three")}, "{\"x.md\":1}")},
      {"whole words",
       {{"w.md", "cat.\ncat-x\ncat_food\nconcat"}},
       search_args("cat", false, true),
       response({line_hit("w.md", "w.md", 1, std::nullopt, "cat.", "cat-x"),
                 line_hit("w.md", "w.md", 2, "cat.", "cat-x", "cat_food")},
                "{\"w.md\":2}")},
      {"the query is literal in whole-word mode",
       {{"r.md", "axb\na(x)b"}},
       search_args("a.b", false, true),
       response({}, "{}")},
      {"lower-casing is Unicode's",
       {{"fr.md", "l'\xC3\xA9" "cole\n"}},
       search_args("\xC3\x89" "COLE"),
       response({line_hit("fr.md", "fr.md", 1, std::nullopt, "l'\xC3\xA9" "cole", std::nullopt)}, "{\"fr.md\":1}")},
      {"dotted capital I lower-cases to two characters",
       {{"tr.md", "\xC4\xB0STANBUL"}},
       search_args("\xC4\xB0stanbul"),
       response({line_hit("tr.md", "tr.md", 1, std::nullopt, "\xC4\xB0STANBUL", std::nullopt)}, "{\"tr.md\":1}")},
      {"... so a plain i does not find it",
       {{"tr.md", "\xC4\xB0STANBUL"}},
       search_args("istanbul"),
       response({}, "{}")},
      {"KELVIN SIGN lower-cases to k",
       {{"k.md", "\xE2\x84\xAA" "elvin"}},
       search_args("kelvin"),
       response({line_hit("k.md", "k.md", 1, std::nullopt, "\xE2\x84\xAA" "elvin", std::nullopt)}, "{\"k.md\":1}")},
      {"... and folds to k",
       {{"k.md", "\xE2\x84\xAA" "elvin"}},
       search_args("KELVIN", false, true),
       response({line_hit("k.md", "k.md", 1, std::nullopt, "\xE2\x84\xAA" "elvin", std::nullopt)}, "{\"k.md\":1}")},
      {"word boundaries around non-ASCII letters",
       {{"c.md", "caf\xC3\xA9s\ncaf\xC3\xA9."}},
       search_args("caf\xC3\xA9", false, true),
       response({line_hit("c.md", "c.md", 2, "caf\xC3\xA9s", "caf\xC3\xA9.", std::nullopt)}, "{\"c.md\":1}")},
      {"words end at a zero-width space, not at a combining mark",
       {{"z.md", "see cat\u200Bdog\n \u0301cat"}},
       search_args("cat", false, true),
       response({line_hit("z.md", "z.md", 1, std::nullopt, "see cat\u200Bdog", " \u0301cat")}, "{\"z.md\":1}")},
      {"case-sensitive is byte for byte",
       {{"s.md", "Beta\nbeta"}},
       search_args("beta", true),
       response({line_hit("s.md", "s.md", 2, "Beta", "beta", std::nullopt)}, "{\"s.md\":1}")},
      {"blanks are searched for, untrimmed",
       {{"b.md", "a  b\na b"}},
       search_args("  "),
       response({line_hit("b.md", "b.md", 1, std::nullopt, "a  b", "a b")}, "{\"b.md\":1}")},
      {"a lone CR stays in its line",
       {{"cr.md", "a\rb\nlast\r"}},
       search_args("b"),
       response({line_hit("cr.md", "cr.md", 1, std::nullopt, "a\rb", "last\r")}, "{\"cr.md\":1}")},
      {"invalid UTF-8 Markdown and binary text are found by name only",
       {{"bad.md", "bad \xFF bad"}, {"bad.txt", std::string("bad\0\0\0\0\0bad", 11)}},
       search_args("bad"),
       response({name_hit("bad.md", "bad.md"), name_hit("bad.txt", "bad.txt")}, "{}")},
      {"windows-1252 text is decoded",
       {{"w.txt", "Stra\xDF" "e"}},
       search_args("STRA\xC3\x9F" "E"),
       response({line_hit("w.txt", "w.txt", 1, std::nullopt, "Stra\xC3\x9F" "e", std::nullopt)}, "{\"w.txt\":1}")},
      {"... also where only the decoded text shows the query",
       {{"w.txt", "caf\xE9 and \xDF"}},
       search_args("caf\xC3\xA9", true),
       response({line_hit("w.txt", "w.txt", 1, std::nullopt, "caf\xC3\xA9 and \xC3\x9F", std::nullopt)},
                "{\"w.txt\":1}")},
      {"... or its case folding",
       {{"w.txt", "caf\xE9 and \xDF"}},
       search_args("SS", false, true),
       response({line_hit("w.txt", "w.txt", 1, std::nullopt, "caf\xC3\xA9 and \xC3\x9F", std::nullopt)},
                "{\"w.txt\":1}")},
      {"... or a query without case",
       {{"w.txt", "20\xB0" "c"}},
       search_args("\xC2\xB0" "C"),
       response({line_hit("w.txt", "w.txt", 1, std::nullopt, "20\xC2\xB0" "c", std::nullopt)}, "{\"w.txt\":1}")},
      {"... or a letter in another case",
       {{"w.txt", "caf\xE9"}},
       search_args("\xC3\x89"),
       response({line_hit("w.txt", "w.txt", 1, std::nullopt, "caf\xC3\xA9", std::nullopt)}, "{\"w.txt\":1}")},
      {"UTF-16 text is decoded",
       {{"u.txt", std::string("\xFF\xFEh\0i\0", 6)}},
       search_args("HI"),
       response({line_hit("u.txt", "u.txt", 1, std::nullopt, "hi", std::nullopt)}, "{\"u.txt\":1}")},
      {"files of other kinds have no text",
       {{"a.zip", "zip zip"}, {"doc.pdf", "zip"}},
       search_args("zip"),
       response({name_hit("a.zip", "a.zip")}, "{}")},
  };
  for (const auto& c : cases) {
    // A fresh project for each case: names such as w.txt come back with other contents, and a file
    // left over from an earlier case would add hits.
    ProjectClient project;
    for (const auto& [path, content] : c.files) project.write(path, content);
    ASSERT_EQ(project.open(), "ok:null");
    // EXPECT lets the remaining cases run after a mismatch, and `what` tells which one failed.
    EXPECT_EQ(project.call("search_project", c.args), c.reply) << c.what;
  }
}

TEST(ProjectSearch, TheWalkLeavesOutHiddenNamesAndLinksOnly) {
  ProjectClient project;
  // Each file has the same text, so the paths counted show exactly which files were read. Only the
  // names with a leading dot should drop out; node_modules and build are searched like other
  // folders.
  for (const char* path : {"find.md", ".plan.md", ".git/find.md", "node_modules/find.md", "build/find.md",
                           "deep/er/find.md", "outside.md"}) {
    project.write(path, "find me");
  }
  // Both links lead to files that are found under their real paths. Following them would add
  // link.md and linked/er/find.md to the list.
  fs::create_symlink(project / "find.md", project / "link.md");
  fs::create_directory_symlink(project / "deep", project / "linked");
  // The .md ending makes the FIFO look like a text file by name, so only a check of the file type
  // can keep the search from opening it.
  ASSERT_EQ(::mkfifo((project / "fifo.md").c_str(), 0600), 0);
  ASSERT_EQ(project.open(), "ok:null");

  // No file name contains "find me", so this query yields line hits alone.
  auto reply = reply_value(project.call("search_project", search_args("find me")));
  std::vector<std::string> counted;
  for (const auto& [path, count] : at(reply, "file_match_counts").as_object()) counted.push_back(path);
  std::ranges::sort(counted);
  EXPECT_EQ(counted, (std::vector<std::string>{"build/find.md", "deep/er/find.md", "find.md", "node_modules/find.md",
                                               "outside.md"}));
  // The FIFO is listed (its name matches) but never read, which would block.
  auto by_name = reply_value(project.call("search_project", search_args("fifo")));
  EXPECT_EQ(at(by_name, "total_matches").as_u64(), 1u);
}

// PDF and DOCX documents are searched in the text the text cache holds for
// them, however old; without a cache entry only their names count.
TEST(ProjectSearch, DocumentsAreSearchedInTheirCachedText) {
  ProjectClient project;
  // The bytes on disk do not contain "secret", so a line hit in doc.pdf can come only from the
  // cached text.
  project.write("doc.pdf", "%PDF-1.4 not really");
  project.write("report.docx", "PK not really");
  project.write("secret.docx", "PK");
  const std::string cached = "first page\fsecret plan\nlast";
  text_cache::TextCacheIndex index;
  // The hash is that of the cached text and serves as the name of the content file, which is how
  // the index entry leads to it. Neither hash in the entry comes from the bytes of doc.pdf, and
  // the search is still expected to use the entry.
  std::string hash = text_cache::sha256_bytes(cached);
  index.entries["doc.pdf"] = {hash, hash, "2024-01-01T00:00:00+00:00", 2, 0};
  project.write(".tuvek.nosync/text_cache/content/" + hash + ".txt", cached);
  ASSERT_TRUE(text_cache::save_index(project.root(), index));
  ASSERT_EQ(project.open(), "ok:null");
  // The name hit comes before the line hit although its file sorts later. report.docx is absent:
  // its name does not match and it has no cached text.
  EXPECT_EQ(project.call("search_project", search_args("secret")),
            response({name_hit("secret.docx", "secret.docx"),
                      line_hit("doc.pdf", "doc.pdf", 1, std::nullopt, "first page\fsecret plan", "last")},
                     "{\"doc.pdf\":1}"));
}

TEST(ProjectSearch, CapsStopTheSearchInWalkOrder) {
  {
    ProjectClient project;
    // "m" occurs in all 600 names and not in the text "nothing", so only name hits arise and the
    // cap cuts them to 500.
    for (int i = 1; i <= 600; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "m%03d.md", i);
      project.write(name, "nothing");
    }
    ASSERT_EQ(project.open(), "ok:null");
    auto reply = reply_value(project.call("search_project", search_args("m")));
    EXPECT_EQ(at(reply, "results").as_array().size(), 500u);
    EXPECT_EQ(at(reply, "total_matches").as_u64(), 500u);
    EXPECT_TRUE(at(reply, "truncated").as_bool());
    // Sorted by name, whatever the walk order.
    auto names = at(reply, "results").as_array();
    EXPECT_TRUE(std::ranges::is_sorted(names, {}, [](const json::Value& r) { return at(r, "file_name").as_string(); }));
  }
  {
    // The 500th result falls on a line: that file's lines are all counted,
    // and no later file is examined.
    ProjectClient project;
    // Twelve matching lines a file against ten listed: 50 files fill the 500 results, which leaves
    // ten of the 60 files out. The names contain no "hit", so no name hits shift this sum.
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "hit\n";
    for (int i = 0; i < 60; ++i) project.write("f" + std::to_string(i) + ".md", twelve);
    ASSERT_EQ(project.open(), "ok:null");
    auto reply = reply_value(project.call("search_project", search_args("hit")));
    EXPECT_EQ(at(reply, "total_matches").as_u64(), 500u);
    EXPECT_TRUE(at(reply, "truncated").as_bool());
    const auto& counts = at(reply, "file_match_counts").as_object();
    EXPECT_EQ(counts.size(), 50u);
    // Twelve, not ten: the limit on listed hits does not limit the count, not even in the file
    // that reaches the cap.
    for (const auto& [path, count] : counts) EXPECT_EQ(count.as_u64(), 12u) << path;
  }
}

TEST(ProjectSearch, HostileQueriesAnswer) {
  ProjectClient project;
  project.write("a.md", "x[b]y a\\E c\n");
  ASSERT_EQ(project.open(), "ok:null");
  // Brackets, backslashes and "\E" have a meaning in regular expressions and would be syntax
  // errors or end a quoted section if passed on unescaped. The explicit length 3 keeps the NUL
  // inside its query.
  const std::vector<std::string> queries = {std::string(200000, 'a'), std::string("a\0b", 3), "\\E", "[", "[b]",
                                            "\\E c", ")(", "\\"};
  for (const auto& query : queries) {
    for (bool case_sensitive : {false, true}) {
      auto reply = project.call("search_project", search_args(query, case_sensitive, true));
      // Either kind of answer will do. What matters is that the call returns instead of crashing
      // or hanging, and the message is cut short because a reply may be very long.
      EXPECT_TRUE(reply.starts_with("ok:") || reply.starts_with("err:")) << reply.substr(0, 200);
    }
  }
  // Escaped characters match as themselves (a boundary before "[" needs a
  // word character before it).
  for (std::string query : {"[b]", "\\E c"}) {
    // In "x[b]y" the word boundaries lie between x and [ and between ] and y. The second query
    // follows the letter a and ends at the line break. Both are on the same line, hence a count of
    // 1.
    auto reply = reply_value(project.call("search_project", search_args(query, true, true)));
    EXPECT_EQ(at(at(reply, "file_match_counts"), "a.md").as_u64(), 1u) << query;
  }
}

// Generated projects searched on one thread and on many give the same
// bytes: results, caps and counts, the file holding the 500th hit included.
TEST(ProjectSearch, ThreadsDoNotChangeTheReply) {
  // Includes letters whose other case takes a different number of bytes, such as the KELVIN SIGN
  // with three against one for k, so offsets in changed text differ from those in the original.
  static const std::vector<std::string> words = {"alpha", "Beta", "gamma", "caf\xC3\xA9", "\xC3\x89" "cole",
                                                 "k\xC3\xA9lvin", "\xE2\x84\xAA" "ey", "stra\xC3\x9F" "e", "end.",
                                                 "x_y", "line"};
  for (unsigned seed : {1u, 2u, 3u}) {
    testing_support::TempDir root;
    // A fixed seed builds the same project on each run, so a failure can be repeated from the seed
    // printed with it.
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int f = 0; f < 100; ++f) {
      std::string text;
      // Between 1 and 40 lines of 0 to 7 words, so empty lines occur, and about one line in four
      // ends in CRLF.
      std::size_t lines = 1 + pick(40);
      for (std::size_t l = 0; l < lines; ++l) {
        std::size_t count = pick(8);
        for (std::size_t w = 0; w < count; ++w) text += words[pick(words.size())] + (pick(5) == 0 ? "," : " ");
        text += pick(4) == 0 ? "\r\n" : "\n";
      }
      static const char* kinds[] = {".md", ".txt", ".MD", "", ".pdf"};
      // The running number f keeps the names distinct, so no file overwrites another. A hundred
      // files with up to ten line hits each leave room to pass the cap of 500.
      root.write("d" + std::to_string(pick(6)) + "/" + words[pick(words.size())] + std::to_string(f) +
                     kinds[pick(5)],
                 text);
    }
    for (const auto& query : {"alpha", "line", "a", "KEY", "caf\xC3\xA9", "STRASSE", "e"}) {
      for (int mode = 0; mode < 4; ++mode) {
        // The two low bits of mode give the four combinations: 1 is case-sensitive only, 2
        // whole-word only and 3 both.
        bool case_sensitive = mode & 1, whole_word = mode & 2;
        auto one = commands::search_project_at(root.path(), query, case_sensitive, whole_word, "s", 1);
        auto many = commands::search_project_at(root.path(), query, case_sensitive, whole_word, "s", 8);
        ASSERT_TRUE(one && many);
        // Comparing the serialized text makes the order of results and counts matter, not only
        // their values.
        EXPECT_EQ(json::to_compact(*one), json::to_compact(*many)) << seed << " " << query << " " << mode;
      }
    }
  }
}

}  // namespace

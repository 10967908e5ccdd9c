/*
 * Holds the starter documents as text compiled into the program and hands them out through one
 * table. Each entry joins a file name, a text and the start of a failure line. The code that fills
 * a project walks the table in order, writes each text under its name or a free variant of it, and
 * completes the failure line with the system's reason when a write fails. Nothing is read from
 * disk or allocated here, and the views refer to constants that live as long as the program.
 */
#include "commands/starter_documents.h"

namespace commands {
namespace {

// Each text is UTF-8 with LF line ends and exactly one line break at its
// end. The wiki links name the documents by their plain file names; a copy
// written under a numbered name is still reached through the original.

constexpr std::string_view STARTER_DOCUMENT = R"md(# Starter Document

*The `#` and `**` marks you see are Markdown. You and Claude read and write this file the same way, so anything you note here is something Claude can pick up, and the other way round.*

---

## Project Overview

- **Goal:** what this project should achieve, in one or two sentences.
- **Status:** where things stand today.
- **Open threads:** questions you have not answered yet.

## Working Notes

Collect ideas, drafts and decisions here as they come. Nothing needs to be polished. When you want help, ask Claude to work on this file, for example:

*"Read Starter_Document.md and turn my working notes into a short plan with next steps."*

## Resources

- [[Welcome.md]]: how this workspace and Claude work together.
- [[Markdown_Formatting_Basics.md]]: the Markdown you can use in every document.
- Press `Ctrl+/` to see every keyboard shortcut.
)md";

// The text starts right after the opening parenthesis, so moving the heading to a line of its own
// would put an empty line at the top of the file. An edit here reaches only files created later:
// creation refuses a name that is taken and restoring skips it, so a copy already in a project
// keeps its old wording.
constexpr std::string_view WELCOME = R"md(# Welcome to Tuvek

**A workspace for your writing.** Tuvek turns a folder on your computer into a project. Every document stays a plain file in that folder: you can open it with other programs, back it up and move it like any other file.

**Claude as a collaborator.** Claude reads the documents of your project and proposes changes to them. You stay in control: nothing changes in your files until you accept it.

## Working with Claude

**Ask in plain words.** Tell Claude what you want done and name the documents it should work on. Claude reads them, then sends its edits to Tuvek as proposals.

**Review before anything changes.** Each proposal appears in the Proposals panel with the lines it adds and removes. Accept it to apply it to the file, or reject it to leave the file as it is.

**Everything is kept.** Tuvek records versions of your documents as they change, so you can compare them and go back to an earlier one at any time.

## Your Next Step

Open [[Starter_Document.md]] and fill in a few lines about your project. Then ask Claude to help, for example:

> Read Starter_Document.md and suggest three questions I should answer before I start writing.

## Ideas for Later

- **Drafting:** *"Write a first draft of the introduction from my notes in Starter_Document.md."*
- **Editing:** *"Tighten the second section of chapter-1.md without changing its meaning."*
- **Organising:** *"Split my notes into one document per topic and link them together."*
- **Reviewing:** *"Check report.md for claims that need a source."*

## Good to Know

- **Edit directly.** You can always type in any document yourself; Claude works from the files as they are on disk.
- **Formatting.** Documents use Markdown. [[Markdown_Formatting_Basics.md]] shows everything you can write.
- **Remind Claude of Tuvek.** If Claude answers in the chat instead of proposing a change, ask it to use the Tuvek tools to propose the edit.

## Discover More

- **Keyboard shortcuts:** press `Ctrl+/` for the full list.
- **File tree:** right-click a file or folder to create, rename, delete, open it in its default application or show it in the file manager.
- **Search by meaning:** the Project Search panel (`Ctrl+Shift+F`) finds passages by what they say, not only by their exact words.
- **Version history:** the History panel lists the versions of the open document; compare any two or restore an older one.
- **Wiki links:** type `[[` to link to another document. The Links panel shows the backlinks: every document that links to the one you are reading.
- **Side panels:** show and hide the panels with `Ctrl+1` to `Ctrl+6`, or drag their buttons to the other side.
)md";

// The raw literal keeps the backslashes of the escaping samples as typed. The sample that shows
// code fences stands inside a fence of four backticks, because a fence of three would end at the
// first inner one. The sample link to "Good to Know" names a real heading of the welcome text, so
// the two should change together.
constexpr std::string_view MARKDOWN_FORMATTING_BASICS = R"md(# Markdown Formatting Basics

Markdown is plain text with a few marks for formatting. Each rule below shows what to type.

## Text Formatting

```
**bold text**
*italic text*
~~strikethrough~~
***bold and italic***
```

## Headings

```
# Heading 1
## Heading 2
### Heading 3
#### Heading 4
```

## Lists

Bullet lists start with a dash, numbered lists with a number and a dot. Indent a line to nest it.

```
- First item
- Second item
  - Nested item

1. First step
2. Second step
```

## Task Lists

```
- [ ] A task still to do
- [x] A task that is done
  - [ ] A nested task
```

## Links

### Standard Markdown Links

```
[inline link](https://example.com)
<https://example.com>
[reference link][1]

[1]: https://example.com
```

Web addresses open in your default browser. Links to `.md` files open inside Tuvek. While editing, hold Ctrl and click a link to follow it.

### Wiki-Links

```
[[Welcome.md]]
[[Welcome.md#Good to Know]]
[[#Links]]
```

The first links to a document, the second to a heading in a document, the third to a heading in the same document. A link whose target does not exist gets a dashed amber underline, and every document that links to the one you are reading appears in the Links panel.

## Blockquotes

```
> A quoted line.
> A second quoted line.
```

## Code

```
Use `inline code` inside a sentence.
```

````
```
A fenced block of code.
```

```python
print("A block with a language name")
```
````

## Horizontal Rule

```
---
```

## Escaping Characters

Put a backslash before a mark to show it as it is:

```
\*not italic\*
\# not a heading
```
)md";

// The starter document must stay first: its written name is reported as welcome_file_path, and
// restoring returns the first entry's name. The fields are filled by position and share one type,
// so swapped values would still compile. Each failure line ends in a colon and a space because the
// reason is appended directly. The .md ending matters too: if Welcome.md is taken, the ending is
// cut off and Welcome_1.md is tried next.
constexpr StarterDocument DOCUMENTS[] = {
    {"Starter_Document.md", STARTER_DOCUMENT, "Failed to write starter document: "},
    {"Welcome.md", WELCOME, "Failed to write welcome file: "},
    {"Markdown_Formatting_Basics.md", MARKDOWN_FORMATTING_BASICS, "Failed to write markdown basics file: "},
};

}  // namespace

// Each call must view the same array, since the writing loop recognises the starter document by
// comparing an element's address with that of front() from a separate call; returning copies would
// break that. The span takes its size from the array, so a new entry reaches the loops without a
// count to update. Callers use front() unchecked, so the table must not become empty.
std::span<const StarterDocument> starter_documents() { return DOCUMENTS; }

}  // namespace commands

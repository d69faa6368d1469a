// The help topics' texts, appended piece by piece into caption and body.
#include "Help.h"

#include <initializer_list>
#include <string_view>

#include "resources/Resources.h"

namespace trovix::shell {
namespace {

// Keeps the help texts in a constant table and assembles the one asked for into a caption and a
// body. HelpTopic finds the topic by its menu command id and copies the text into strings the
// caller owns, so nothing returned depends on the table.
struct Topic {
  int id;
  std::string_view title;
  // The list only refers to an array behind it. That array lives as long as the table because the
  // topics are initialised in place; a copy of a temporary Topic would outlast its pieces.
  std::initializer_list<std::string_view> pieces;
};

// A comma starts a new piece, while adjacent literals are one. Pieces are joined with nothing
// between them, so a paragraph break must be written as two newlines at a piece's end.
const Topic kTopics[] = {
    {res::CM_HELPFIELDS,
     "Fields",
     {"The file name field can contain a file spec, including a full or partial path, but no "
      "drive specifier.  Wildcard characters may be included in the file name.\n\n",
      "The text field can contain a regular expression to be searched for in the matching "
      "files.  Only the files which contain the regular expression will be included in the "
      "file list.\n\n",
      "The editor field contains the name of an editor to use when opening a file from the "
      "file list.  Enter the full specification if the editor is not in your search path."}},
    {res::CM_HELPDRIVES,
     "Drives",
     {"The drives list box allows you to specify the drive or drives to scan for the "
      "specified file or search for the specified text.\n\n",
      "Clicking the All fixed disks checkbox automatically selects all hard drives recognized "
      "by the system."}},
    {res::CM_HELPFILESLIST,
     "Files List",
     {"The files list box contains the date, time, size and full path of all files matching "
      "the search criteria.  If the menu entry Options|Display found text is selected, the "
      "line(s) in which the regular expression was found is displayed prior to the file "
      "info.  By selecting an entry, the items in the Selected menu become available."}},
    {res::CM_HELPSEARCHING,
     "Searching",
     {"Enter a full or partial file specification in the file name, field optionally "
      "including wildcards in the file name.  Enter a regular expression in the text field, "
      "if desired.   Select the drive or drives to search in the drives list box.\n\n",
      "To begin the search, click on the Search pushbutton.  Click on the Stop push button to "
      "cancel the search.  Matching files will be listed in the files list box and can be "
      "selected and acted upon."}},
};

}  // namespace

HelpText HelpTopic(int id) {
  HelpText text;
  for (const Topic& topic : kTopics) {
    // The loop goes on after a match, so ids must be unique: a second topic with the same id would
    // replace the caption but add to the body. For 109 the caption becomes "Trovix Help - Drives"
    // and the body its two pieces.
    if (topic.id != id) continue;
    text.caption = "Trovix Help - ";
    text.caption += topic.title;
    for (std::string_view piece : topic.pieces) text.body += piece;
  }
  // With an unknown id both strings are still empty here.
  return text;
}

}  // namespace trovix::shell

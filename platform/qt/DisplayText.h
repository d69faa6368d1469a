// How the bytes the engine keeps are shown: UTF-8 where the bytes are valid UTF-8, otherwise
// each byte as the Windows character set shows it; control characters as visible marks.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace trovix::qt {

enum class LineFeeds { Marked, Kept };

// Text for the screen. Control characters (other than tab, and line feed when kept) are
// shown in caret notation, so a line feed in a file name stays visible as ^J.
QString DisplayText(std::string_view bytes, LineFeeds lineFeeds = LineFeeds::Marked);
// Text for an entry field: the same decoding, control characters left alone.
QString FieldText(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// UTF-8 of `text`, cut to at most `maxBytes` bytes at a character boundary.
std::string Utf8Prefix(const QString& text, std::size_t maxBytes);

}  // namespace trovix::qt

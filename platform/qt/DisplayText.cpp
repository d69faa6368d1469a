// Decoding of kept bytes for display.
#include "platform/qt/DisplayText.h"

namespace trovix::qt {
namespace {

// Windows-1252 from 0x80 to 0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Outside 0x80 to 0x9F the byte value is already the code point. Within that range the table
// decides: 0x80 gives U+20AC, while 0x81 finds 0 and becomes U+FFFD, the replacement character.
QChar Cp1252(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return QChar(char16_t(b));
  const char16_t c = kHigh[b - 0x80];
  return QChar(c != 0 ? c : char16_t(0xFFFD));
}

// Caret notation (^J for a line feed, ^? for DEL): plain ASCII, so every font draws it.
void MarkControls(QString& text, LineFeeds lineFeeds) {
  qsizetype i = 0;
  while (i < text.size()) {
    const char16_t u = text[i].unicode();
    const bool control =
        (u < 0x20 && u != '\t' && !(u == '\n' && lineFeeds == LineFeeds::Kept)) || u == 0x7F;
    if (!control) {
      ++i;
      continue;
    }
    // Adding '@' (0x40) turns a control code into its caret letter: 0x0A becomes 0x4A, J.
    const QChar mark(char16_t(u == 0x7F ? '?' : u + '@'));
    text.replace(i, 1, QString(QChar('^')) + mark);
    // One character became two, so step over both.
    i += 2;
  }
}

QString Decode(std::string_view bytes) {
  // The choice is made once for the whole string: a single invalid byte sends even the well-formed
  // sequences through the code page, so C3 A9 FF shows as three characters.
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  QString text(qsizetype(bytes.size()), Qt::Uninitialized);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[qsizetype(i)] = Cp1252((unsigned char)bytes[i]);
  return text;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // Smallest code point that needs this many bytes; a lower one is an overlong form, such as C0
    // 80, which decodes to 0 and fails against 0x80.
    unsigned lowest;
    std::uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      length = 2, lowest = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, lowest = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, lowest = 0x10000, cp = b & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads up to p[i + length - 1].
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

QString DisplayText(std::string_view bytes, LineFeeds lineFeeds) {
  QString text = Decode(bytes);
  MarkControls(text, lineFeeds);
  return text;
}

QString FieldText(std::string_view bytes) {
  return Decode(bytes);
}

std::string Utf8Prefix(const QString& text, std::size_t maxBytes) {
  QByteArray utf8 = text.toUtf8();
  std::size_t length = std::size_t(utf8.size());
  if (length > maxBytes) {
    // The text is longer than the limit, so utf8[length] is still inside it. With 61 C3 A9 and a
    // limit of 2, index 2 holds the continuation byte A9; length drops to 1, where C3 ends the
    // loop, and only 61 is kept.
    length = maxBytes;
    // Back off to the first byte of a character.
    while (length > 0 && (static_cast<unsigned char>(utf8[qsizetype(length)]) & 0xC0) == 0x80) {
      --length;
    }
  }
  return std::string(utf8.constData(), length);
}

}  // namespace trovix::qt

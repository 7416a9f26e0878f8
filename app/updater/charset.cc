/*
 * Turns text in the character set a web page declares into UTF-8, in three steps a caller chains:
 * CharsetOf takes the charset out of a Content-Type value, EncodingForLabel maps that label to an
 * encoding's web name, and ToUTF8 decodes bytes by that name with an ICU converter. One constant
 * table drives the last two: a hash index built on first use finds labels, while names are found
 * by a linear scan. ToUTF8 matches names exactly, so a raw label such as "latin1" has to go
 * through EncodingForLabel first.
 */
#include "app/updater/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_map>

#include "app/base/ascii.h"

namespace app::updater {
namespace {

using base::IsHTMLSpace;
using base::LowerASCII;

// Labels must be lower case: a lookup lowers the letters of the query but compares with these as
// they stand.
struct Encoding {
  std::string_view name;  // the encoding's name on the web
  // Several encodings may share a converter: GBK and gb18030 both decode as GB18030, and
  // ISO-8859-8-I decodes as ISO-8859-8.
  const char* icuName;    // the ICU converter that decodes it; null: no converter
  std::initializer_list<std::string_view> labels;
};

// The web's label table: every label browsers accept, grouped by the encoding it names.
const Encoding kEncodings[] = {
    {"UTF-8",
     "UTF-8",
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     "ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
      "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3",
     "ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
      "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4",
     "ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
      "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5",
     "ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
      "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6",
     "ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
      "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7",
     "ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     "ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10",
     "ISO-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15",
     "ISO-8859-15",
     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874",
     "windows-874",
     {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     "windows-1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     "windows-1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK",
     "GB18030",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
      "iso-ir-58", "x-gbk"}},
    {"gb18030", "GB18030", {"gb18030"}},
    {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS",
     "Shift_JIS",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
      "x-sjis"}},
    {"EUC-KR",
     "windows-949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    // Encodings browsers refuse to decode: the whole body reads as one U+FFFD.
    {"replacement",
     nullptr,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE",
     "UTF-16LE",
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
};

// Indexes the table by label. Keys are views of string literals and values point into kEncodings,
// so no text is copied and both stay valid for the whole run.
const std::unordered_map<std::string_view, const Encoding*>& labelTable() {
  // Built once, even when several threads ask first at the same time, and never freed, so lookups
  // still work while other static objects are being destroyed.
  static const auto* const table = [] {
    auto* t = new std::unordered_map<std::string_view, const Encoding*>;
    for (const Encoding& e : kEncodings) {
      for (std::string_view label : e.labels) t->emplace(label, &e);
    }
    return t;
  }();
  return *table;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && IsHTMLSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHTMLSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Compares names exactly, letter case included: "GBK" is found, "gbk" is not and gives null.
const Encoding* encodingNamed(std::string_view name) {
  for (const Encoding& e : kEncodings) {
    if (e.name == name)
      return &e;
  }
  return nullptr;
}

// Every byte sequence that does not decode (illegal or unassigned) becomes one U+FFFD, whatever
// substitution character the converter itself would use.
void toReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons past UCNV_IRREGULAR are notices that the converter is reset, closed or cloned; no text
  // is being decoded then, so nothing may be written.
  if (reason > UCNV_IRREGULAR)
    return;
  // The converter calls with err set to the failure; unless it is cleared, the conversion would
  // stop at the first bad sequence instead of going on after it.
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

}  // namespace

// For " Latin1 " the key is "latin1", which belongs to windows-1252. The returned name is a view
// of a literal, so it outlives the label.
std::optional<std::string_view> EncodingForLabel(std::string_view label) {
  const auto& table = labelTable();
  auto it = table.find(LowerASCII(trim(label)));
  if (it == table.end())
    return std::nullopt;
  return it->second->name;
}

std::string CharsetOf(std::string_view contentType) {
  // Text before the first semicolon is the media type and is skipped; without a semicolon there
  // are no parameters and the result is empty.
  size_t semi = contentType.find(';');
  while (semi != std::string_view::npos) {
    contentType.remove_prefix(semi + 1);
    // Found before the parameter is judged, so that continue moves on to the next one; npos makes
    // substr take the rest and ends the loop.
    semi = contentType.find(';');
    std::string_view param = trim(contentType.substr(0, semi));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || LowerASCII(trim(param.substr(0, eq))) != "charset")
      continue;
    std::string_view value = trim(param.substr(eq + 1));
    // From CHARSET="utf-8" the value is seven characters long with its quotes, and the five
    // between them are kept. The size check keeps a lone quote mark from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

trovel::Result<std::string> ToUTF8(std::string_view bytes, std::string_view encoding) {
  const Encoding* e = encodingNamed(encoding);
  if (e == nullptr)
    return trovel::Status::Errorf("unknown encoding {}", encoding);
  // The replacement encoding has no converter: an empty body stays empty, and a longer one,
  // whatever its size, gives the three UTF-8 bytes of one U+FFFD.
  if (e->icuName == nullptr)
    return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  // ICU takes the length as an int32_t, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    return trovel::Status::Error("text too long to convert");
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(e->icuName, &err), ucnv_close);
  if (U_FAILURE(err))
    return trovel::Status::Errorf("no converter for {}: {}", encoding, u_errorName(err));
  // Has to be installed before the text is decoded; the converter's own default may write another
  // substitute.
  ucnv_setToUCallBack(cnv.get(), toReplacementCharacter, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err))
    return trovel::Status::Errorf("converter for {}: {}", encoding, u_errorName(err));
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), cnv.get(), err);
  if (U_FAILURE(err))
    return trovel::Status::Errorf("could not decode {}: {}", encoding, u_errorName(err));
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace app::updater

/*
 * Turns XMLTV programme fields into DVB event values. It reduces a rating text to a DVB age byte
 * and xmltv_ns or onscreen episode numbers to "S2 E5" style text. It maps XMLTV lang tags to DVB's
 * three-letter codes, and picks a field's text by a list of preferred DVB languages. pick and
 * inLanguage compare languages through dvbLanguage, so texts tagged "de", "deu" or "de-AT" all
 * match "ger".
 */
#include "tools/listing/xmltv_fields.h"

#include <cctype>
#include <map>

namespace feed::xmltv {
namespace {

// Whole number at the start of s (no sign); false when none.
bool leadingNumber(const std::string& s, int& out)
{
    // Gives up above 10000 while reading the digits, which keeps the int from overflowing:
    // "123456" gives false.
    if (s.empty() || !isdigit(static_cast<unsigned char>(s[0])))
        return false;
    out = 0;
    for (size_t i = 0; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); ++i) {
        out = out * 10 + (s[i] - '0');
        if (out > 10000)
            return false;
    }
    return true;
}

// "X" or "X/Y" of an xmltv_ns field, numbers counted from 0; false when empty.
bool nsField(const std::string& field, int& number, int& total)
{
    // Blanks are removed anywhere in the field, so " 1 / 10 " reads as "1/10".
    std::string f;
    for (char c : field)
        if (c != ' ' && c != '\t')
            f += c;
    total = 0;
    if (!leadingNumber(f, number))
        return false;
    size_t slash = f.find('/');
    // A slash without a number after it, as in "3/", leaves the total at 0 while the number still
    // counts.
    if (slash != std::string::npos && !leadingNumber(f.substr(slash + 1), total))
        total = 0;
    return true;
}

}  // namespace

uint8_t parentalRatingOf(const std::string& value)
{
    // Only the first run of digits counts. "FSK 16" gives 16, which maps to 13. "PG-13" gives 10.
    // "3" gives 0, and a run over 10000 gives 0 through leadingNumber.
    for (size_t i = 0; i < value.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(value[i])))
            continue;
        int age = 0;
        if (!leadingNumber(value.substr(i), age))
            return 0;
        return age >= 4 && age <= 18 ? static_cast<uint8_t>(age - 3) : 0;
    }
    return 0;
}

std::string episodeText(const SystemValue& episode)
{
    if (episode.system == "onscreen")
        return episode.value;
    if (episode.system != "xmltv_ns")
        return std::string();
    // The value is split on dots into season, episode and part fields. "1.4.0/2" gives "1", "4"
    // and "0/2".
    std::vector<std::string> fields(1);
    for (char c : episode.value) {
        if (c == '.')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // More than three fields is not xmltv_ns form, so the value gives no text at all.
    if (fields.size() > 3)
        return std::string();
    // Missing fields become empty, and nsField then returns false for them.
    fields.resize(3);
    int season = 0, seasons = 0, number = 0, count = 0;
    std::string out;
    // xmltv_ns counts from 0, so a season field of 1 prints as S2. The episode count after the
    // slash is a total and is printed unchanged.
    if (nsField(fields[0], season, seasons))
        out = "S" + std::to_string(season + 1);
    if (nsField(fields[1], number, count)) {
        out += (out.empty() ? "E" : " E") + std::to_string(number + 1);
        if (count > 0)
            out += "/" + std::to_string(count);
    }
    return out;
}

std::string episodeTextOf(const std::vector<SystemValue>& episodes)
{
    // Every xmltv_ns number is tried before any onscreen one, whatever their order in the
    // programme.
    for (const char* system : {"xmltv_ns", "onscreen"})
        for (const SystemValue& e : episodes)
            if (e.system == system) {
                std::string t = episodeText(e);
                if (!t.empty())
                    return t;
            }
    return std::string();
}

std::string dvbLanguage(const std::string& xmltvLang)
{
    // Only the primary subtag, lowercased, is looked up: "zh_CN" and "zh-Hant" both give "zh",
    // which maps to "chi".
    std::string primary;
    for (char c : xmltvLang) {
        if (c == '-' || c == '_')
            break;
        primary += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // ISO 639-1 codes and ISO 639-2 terminology codes to the bibliographic
    // codes DVB broadcasts.
    static const std::map<std::string, std::string> codes = {
        {"ar", "ara"}, {"bg", "bul"}, {"bo", "tib"}, {"bod", "tib"}, {"ca", "cat"}, {"cs", "cze"},
        {"ces", "cze"}, {"cy", "wel"}, {"cym", "wel"}, {"da", "dan"}, {"de", "ger"}, {"deu", "ger"},
        {"el", "gre"}, {"ell", "gre"}, {"en", "eng"}, {"es", "spa"}, {"et", "est"}, {"eu", "baq"},
        {"eus", "baq"}, {"fa", "per"}, {"fas", "per"}, {"fi", "fin"}, {"fr", "fre"}, {"fra", "fre"},
        {"ga", "gle"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "arm"},
        {"hye", "arm"}, {"id", "ind"}, {"is", "ice"}, {"isl", "ice"}, {"it", "ita"}, {"ja", "jpn"},
        {"ka", "geo"}, {"kat", "geo"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mac"},
        {"mkd", "mac"}, {"ms", "may"}, {"msa", "may"}, {"my", "bur"}, {"mya", "bur"}, {"nl", "dut"},
        {"nld", "dut"}, {"no", "nor"}, {"nb", "nob"}, {"nn", "nno"}, {"pl", "pol"}, {"pt", "por"},
        {"ro", "rum"}, {"ron", "rum"}, {"ru", "rus"}, {"sk", "slo"}, {"slk", "slo"}, {"sl", "slv"},
        {"sq", "alb"}, {"sqi", "alb"}, {"sr", "srp"}, {"sv", "swe"}, {"ta", "tam"}, {"th", "tha"},
        {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "chi"}, {"zho", "chi"}, {"yue", "chi"},
    };
    auto it = codes.find(primary);
    if (it != codes.end())
        return it->second;
    // Any other three lowercase letters pass unchanged, so "eng" or "chi" come back as given,
    // while an unknown two-letter code gives "".
    if (primary.size() == 3 && primary.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
        return primary;
    return std::string();
}

const Text* inLanguage(const std::vector<Text>& texts, const std::string& dvbLang)
{
    // An empty dvbLang matches nothing, not even texts without a lang, whose dvbLanguage is also
    // "".
    for (const Text& t : texts)
        if (!dvbLang.empty() && dvbLanguage(t.lang) == dvbLang)
            return &t;
    return nullptr;
}

const Text* pick(const std::vector<Text>& texts, const std::vector<std::string>& preferred)
{
    for (const std::string& lang : preferred)
        if (const Text* t = inLanguage(texts, lang))
            return t;
    // Without a preferred match the field's first text is used, whatever its language.
    return texts.empty() ? nullptr : &texts.front();
}

}  // namespace feed::xmltv

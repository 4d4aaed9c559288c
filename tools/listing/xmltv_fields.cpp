#include "tools/listing/xmltv_fields.h"

#include <cctype>
#include <map>

namespace feed::xmltv {
namespace {

std::string normalised(const std::string& s)
{
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '-' || c == '_' || c == '/' || isspace(u)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += static_cast<char>(u < 0x80 ? tolower(u) : u);
        }
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Whole number at the start of s (no sign); false when none.
bool leadingNumber(const std::string& s, int& out)
{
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
    std::string f;
    for (char c : field)
        if (c != ' ' && c != '\t')
            f += c;
    total = 0;
    if (!leadingNumber(f, number))
        return false;
    size_t slash = f.find('/');
    if (slash != std::string::npos && !leadingNumber(f.substr(slash + 1), total))
        total = 0;
    return true;
}

}  // namespace

const std::vector<GenreWord>& genreTable()
{
    // content_nibble_level_1: 1 movie/drama, 2 news/current affairs, 3 show/game
    // show, 4 sports, 5 children's/youth, 6 music/ballet/dance, 7 arts/culture,
    // 8 social/political/economics, 9 education/science/factual, A leisure.
    static const std::vector<GenreWord> table = {
        {"movie", 0x10}, {"film", 0x10}, {"drama", 0x10}, {"movie drama", 0x10}, {"tv movie", 0x10},
        {"detective", 0x11}, {"thriller", 0x11}, {"crime", 0x11}, {"mystery", 0x11}, {"crime drama", 0x11},
        {"adventure", 0x12}, {"western", 0x12}, {"war", 0x12}, {"action", 0x12},
        {"science fiction", 0x13}, {"sci fi", 0x13}, {"scifi", 0x13}, {"fantasy", 0x13}, {"horror", 0x13},
        {"comedy", 0x14}, {"sitcom", 0x14},
        {"soap", 0x15}, {"soap opera", 0x15}, {"melodrama", 0x15}, {"folklore", 0x15},
        {"romance", 0x16},
        {"historical drama", 0x17}, {"period drama", 0x17}, {"classical drama", 0x17},
        {"adult", 0x18},
        {"news", 0x20}, {"current affairs", 0x20}, {"weather", 0x21}, {"news magazine", 0x22},
        {"documentary", 0x23}, {"discussion", 0x24}, {"interview", 0x24}, {"debate", 0x24},
        {"show", 0x30}, {"entertainment", 0x30}, {"game show", 0x31}, {"quiz", 0x31}, {"contest", 0x31},
        {"variety", 0x32}, {"variety show", 0x32}, {"talk", 0x33}, {"talk show", 0x33}, {"reality", 0x30},
        {"sport", 0x40}, {"sports", 0x40}, {"sports event", 0x41}, {"sports magazine", 0x42},
        {"football", 0x43}, {"soccer", 0x43}, {"tennis", 0x44}, {"squash", 0x44}, {"team sports", 0x45},
        {"basketball", 0x45}, {"ice hockey", 0x45}, {"athletics", 0x46}, {"motor sport", 0x47},
        {"motorsport", 0x47}, {"motor sports", 0x47}, {"water sport", 0x48}, {"water sports", 0x48},
        {"winter sport", 0x49}, {"winter sports", 0x49}, {"equestrian", 0x4A}, {"martial arts", 0x4B},
        {"children", 0x50}, {"children's", 0x50}, {"kids", 0x50}, {"youth", 0x50}, {"pre school", 0x51},
        {"preschool", 0x51}, {"educational", 0x54}, {"cartoon", 0x55}, {"cartoons", 0x55}, {"animation", 0x55},
        {"animated", 0x55}, {"puppets", 0x55},
        {"music", 0x60}, {"rock", 0x61}, {"pop", 0x61}, {"classical music", 0x62}, {"folk", 0x63},
        {"jazz", 0x64}, {"musical", 0x65}, {"opera", 0x65}, {"ballet", 0x66}, {"dance", 0x60},
        {"arts", 0x70}, {"art", 0x70}, {"culture", 0x70}, {"arts culture", 0x70}, {"performing arts", 0x71},
        {"fine arts", 0x72}, {"religion", 0x73}, {"religious", 0x73}, {"literature", 0x75}, {"cinema", 0x76},
        {"fashion", 0x7B},
        {"social", 0x80}, {"politics", 0x80}, {"political", 0x80}, {"economics", 0x82}, {"business", 0x82},
        {"finance", 0x82}, {"consumer", 0x82}, {"biography", 0x83},
        {"education", 0x90}, {"science", 0x90}, {"factual", 0x90}, {"nature", 0x91}, {"animals", 0x91},
        {"environment", 0x91}, {"technology", 0x92}, {"medicine", 0x93}, {"health", 0x93},
        {"history", 0x95}, {"languages", 0x97},
        {"leisure", 0xA0}, {"hobbies", 0xA0}, {"travel", 0xA1}, {"tourism", 0xA1}, {"handicraft", 0xA2},
        {"diy", 0xA2}, {"motoring", 0xA3}, {"cars", 0xA3}, {"fitness", 0xA4}, {"cooking", 0xA5},
        {"food", 0xA5}, {"shopping", 0xA6}, {"gardening", 0xA7}, {"home and garden", 0xA7},
    };
    return table;
}

int genreOf(const std::string& category)
{
    static const std::map<std::string, uint8_t> byWords = [] {
        std::map<std::string, uint8_t> m;
        for (const GenreWord& g : genreTable())
            m[g.words] = g.genre;
        return m;
    }();
    auto it = byWords.find(normalised(category));
    return it == byWords.end() ? -1 : it->second;
}

uint8_t parentalRatingOf(const std::string& value)
{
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
    std::vector<std::string> fields(1);
    for (char c : episode.value) {
        if (c == '.')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() > 3)
        return std::string();
    fields.resize(3);
    int season = 0, seasons = 0, number = 0, count = 0;
    std::string out;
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
    if (primary.size() == 3 && primary.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
        return primary;
    return std::string();
}

const Text* inLanguage(const std::vector<Text>& texts, const std::string& dvbLang)
{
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
    return texts.empty() ? nullptr : &texts.front();
}

}  // namespace feed::xmltv

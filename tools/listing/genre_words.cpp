/*
 * Maps the free-text category words of listings to DVB genre bytes through a folded key.
 * categoryKey() lowers a category, takes marks off Latin and Greek letters and turns separators
 * into single blanks; genreTables() holds the word lists of each language; genreOf() builds, once,
 * a map from each listed word's key to its genre and looks up the key of the category it is given.
 * Both sides of the lookup go through categoryKey(), so a table word matches any category that
 * folds to the same key, whatever its case, accents or separators.
 */
#include "tools/listing/genre_words.h"

#include <cctype>
#include <map>

#include "tools/listing/utf8_letters.h"

namespace feed::xmltv {
namespace {

// Greek letters in lower case without their accents and diaeresis, final
// sigma as sigma; 0 for a code point that is no Greek letter.
uint32_t greekLetter(uint32_t cp)
{
    // Each case folds several code points to one plain small letter. For example, 0x386 and 0x3AC
    // both give 0x3B1, which the range check below would also keep as it is.
    switch (cp) {
    case 0x386: case 0x3AC: return 0x3B1;
    case 0x388: case 0x3AD: return 0x3B5;
    case 0x389: case 0x3AE: return 0x3B7;
    case 0x38A: case 0x390: case 0x3AA: case 0x3AF: case 0x3CA: return 0x3B9;
    case 0x38C: case 0x3CC: return 0x3BF;
    case 0x38E: case 0x3AB: case 0x3B0: case 0x3CB: case 0x3CD: return 0x3C5;
    case 0x38F: case 0x3CE: return 0x3C9;
    // Without this case, final sigma would fall in the small-letter range below and stay as it is.
    // A word ending in it would then not key like the same word in capitals, whose capital sigma
    // (0x3A3 + 0x20) folds to 0x3C3.
    case 0x3C2: return 0x3C3;
    default: break;
    }
    // Capitals lie 0x20 below their small letters: 0x391 gives 0x3B1 and 0x3A3 gives 0x3C3. 0x3A2
    // is in neither range, so it gives 0.
    if ((cp >= 0x391 && cp <= 0x3A1) || (cp >= 0x3A3 && cp <= 0x3A9))
        return cp + 0x20;
    // Small letters without marks stand as they are; 0x3C2 never gets here, because the switch has
    // already taken it.
    if (cp >= 0x3B1 && cp <= 0x3C9)
        return cp;
    // Zero tells the caller "not Greek", and it then tries the mark and pass-through cases. No
    // folded letter is 0, so the value is free for this.
    return 0;
}

}  // namespace

// Walks the string one code point at a time. nextCodePoint() moves 'i' past the bytes it reads,
// and 'at' keeps where they began, so a character left unchanged can be copied byte for byte.
// Example: " Science-Fiction " gives "science fiction": the leading blank adds nothing because
// 'out' is still empty, '-' becomes one blank, and the trailing blank is removed at the end.
std::string categoryKey(const std::string& category)
{
    std::string out;
    for (size_t i = 0; i < category.size();) {
        const size_t at = i;
        const uint32_t cp = nextCodePoint(category, i);
        const char* bare = bareLatinLetter(cp);
        // A separator adds a blank only when the key has text and does not already end in a blank.
        // Runs such as " - " therefore collapse to one blank, and leading separators leave
        // nothing. isspace() is only asked about ASCII code points, which fit its argument range.
        if (cp == '-' || cp == '_' || cp == '/' || (cp < 0x80 && isspace(static_cast<int>(cp)))) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else if (cp < 0x80) {
            // ASCII letters are lowered; digits and punctuation other than the separators go
            // through tolower() unchanged.
            out += static_cast<char>(tolower(static_cast<int>(cp)));
        } else if (bare && *bare) {
            out += bare;
        } else if (const uint32_t greek = greekLetter(cp)) {
            appendUtf8(out, greek);
        } else if (!isCombiningMark(cp)) {
            out.append(category, at, i - at);
        }
    }
    // Blanks never repeat, so at most one can trail and one pop_back() is enough. A category made
    // only of separators gives the empty key.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Built on the first call (a function-local static, initialised once even across threads) and kept
// for the program's life, so the returned reference stays valid. Keys can coincide within and
// across tables: "Sport" is in several languages, and "Serie" and "Série" fold to one key.
// genreOf() keeps the first entry for each key in table order, English first, so a later table
// cannot change the genre of a word an earlier one lists.
const std::vector<GenreWords>& genreTables()
{
    // content_nibble_level_1: 1 movie/drama, 2 news/current affairs, 3 show/game
    // show, 4 sports, 5 children's/youth, 6 music/ballet/dance, 7 arts/culture,
    // 8 social/political/economics (0x81 magazines and reports), 9
    // education/science/factual, A leisure. Series are drama (0x10): DVB has
    // no genre of their own for them.
    static const std::vector<GenreWords> tables = {
        {"eng",
         {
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
             {"preschool", 0x51}, {"educational", 0x54}, {"cartoon", 0x55}, {"cartoons", 0x55},
             {"animation", 0x55}, {"animated", 0x55}, {"puppets", 0x55},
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
         }},
        // "Spiel" (a game, and a match) and "Info" are left out: German
        // listings give them to too many kinds of programme.
        {"ger",
         {
             {"Spielfilm", 0x10}, {"Fernsehfilm", 0x10}, {"Serie", 0x10}, {"Drama", 0x10},
             {"Krimi", 0x11}, {"Krimiserie", 0x11}, {"Kriminalfilm", 0x11},
             {"Abenteuer", 0x12}, {"Actionfilm", 0x12}, {"Kriegsfilm", 0x12},
             {"Science-Fiction", 0x13}, {"Komödie", 0x14},
             {"Telenovela", 0x15}, {"Heimatfilm", 0x15}, {"Melodram", 0x15},
             {"Liebesfilm", 0x16}, {"Romantik", 0x16}, {"Historienfilm", 0x17}, {"Erotik", 0x18},
             {"Nachrichten", 0x20}, {"Wetter", 0x21}, {"Nachrichtenmagazin", 0x22},
             {"Dokumentation", 0x23}, {"Doku", 0x23}, {"Dokumentarfilm", 0x23}, {"Diskussion", 0x24},
             {"Show", 0x30}, {"Unterhaltung", 0x30}, {"Quiz", 0x31}, {"Quizshow", 0x31}, {"Spielshow", 0x31},
             {"Talkshow", 0x33},
             {"Sport", 0x40}, {"Sportmagazin", 0x42}, {"Fußball", 0x43}, {"Motorsport", 0x47},
             {"Wintersport", 0x49}, {"Reitsport", 0x4A},
             {"Kinder", 0x50}, {"Kindersendung", 0x50}, {"Kinderserie", 0x50}, {"Jugend", 0x50},
             {"Zeichentrick", 0x55}, {"Trickfilm", 0x55}, {"Animationsfilm", 0x55},
             {"Musik", 0x60}, {"Konzert", 0x60}, {"Tanz", 0x60}, {"Klassik", 0x62}, {"Volksmusik", 0x63},
             {"Oper", 0x65},
             {"Kultur", 0x70}, {"Kunst", 0x70}, {"Theater", 0x71}, {"Literatur", 0x75},
             {"Politik", 0x80}, {"Gesellschaft", 0x80}, {"Magazin", 0x81}, {"Reportage", 0x81},
             {"Wirtschaft", 0x82}, {"Ratgeber", 0x82}, {"Biografie", 0x83},
             {"Wissen", 0x90}, {"Wissenschaft", 0x90}, {"Bildung", 0x90}, {"Natur", 0x91}, {"Tiere", 0x91},
             {"Umwelt", 0x91}, {"Technik", 0x92}, {"Gesundheit", 0x93}, {"Medizin", 0x93}, {"Geschichte", 0x95},
             {"Freizeit", 0xA0}, {"Reise", 0xA1}, {"Reisen", 0xA1}, {"Heimwerken", 0xA2}, {"Auto", 0xA3},
             {"Kochen", 0xA5}, {"Teleshopping", 0xA6}, {"Garten", 0xA7},
         }},
        // "Cinéma" is English "cinema" (films as a subject, 0x76), which is
        // what it is in most French listings too.
        {"fre",
         {
             {"Film", 0x10}, {"Téléfilm", 0x10}, {"Série", 0x10}, {"Drame", 0x10}, {"Court métrage", 0x10},
             {"Policier", 0x11}, {"Série policière", 0x11}, {"Aventure", 0x12}, {"Fantastique", 0x13},
             {"Horreur", 0x13}, {"Comédie", 0x14}, {"Érotique", 0x18},
             {"Information", 0x20}, {"Journal", 0x20}, {"Actualités", 0x20}, {"Météo", 0x21},
             {"Documentaire", 0x23}, {"Débat", 0x24},
             {"Divertissement", 0x30}, {"Téléréalité", 0x30}, {"Jeu", 0x31}, {"Variétés", 0x32},
             {"Talk-show", 0x33},
             {"Sport", 0x40}, {"Rugby", 0x45}, {"Jeunesse", 0x50}, {"Dessin animé", 0x55},
             {"Musique", 0x60}, {"Concert", 0x60}, {"Opéra", 0x65}, {"Ballet", 0x66},
             {"Culture", 0x70}, {"Théâtre", 0x71}, {"Politique", 0x80}, {"Magazine", 0x81},
             {"Reportage", 0x81}, {"Économie", 0x82},
             {"Sciences", 0x90}, {"Nature", 0x91}, {"Santé", 0x93}, {"Histoire", 0x95},
             {"Voyage", 0xA1}, {"Cuisine", 0xA5}, {"Jardinage", 0xA7},
         }},
        {"ita",
         {
             {"Film", 0x10}, {"Film TV", 0x10}, {"Telefilm", 0x10}, {"Serie TV", 0x10}, {"Serie", 0x10},
             {"Fiction", 0x10}, {"Drammatico", 0x10}, {"Giallo", 0x11}, {"Poliziesco", 0x11},
             {"Azione", 0x12}, {"Avventura", 0x12}, {"Fantascienza", 0x13}, {"Commedia", 0x14},
             {"Sentimentale", 0x16}, {"Erotico", 0x18},
             {"Notiziario", 0x20}, {"Telegiornale", 0x20}, {"Informazione", 0x20}, {"Attualità", 0x20},
             {"Meteo", 0x21}, {"Documentario", 0x23},
             {"Intrattenimento", 0x30}, {"Varietà", 0x32},
             {"Sport", 0x40}, {"Calcio", 0x43}, {"Motori", 0x47},
             {"Bambini", 0x50}, {"Ragazzi", 0x50}, {"Cartoni animati", 0x55}, {"Animazione", 0x55},
             {"Musica", 0x60}, {"Cultura", 0x70}, {"Religione", 0x73},
             {"Politica", 0x80}, {"Rubrica", 0x81}, {"Economia", 0x82},
             {"Scienza", 0x90}, {"Natura", 0x91}, {"Storia", 0x95}, {"Viaggi", 0xA1}, {"Cucina", 0xA5},
         }},
        // "Tiempo" (the weather, and time) is left out.
        {"spa",
         {
             {"Cine", 0x10}, {"Película", 0x10}, {"Serie", 0x10}, {"Drama", 0x10},
             {"Policíaco", 0x11}, {"Acción", 0x12}, {"Aventuras", 0x12}, {"Ciencia ficción", 0x13},
             {"Terror", 0x13}, {"Comedia", 0x14}, {"Telenovela", 0x15}, {"Romántica", 0x16},
             {"Noticias", 0x20}, {"Informativo", 0x20}, {"Informativos", 0x20}, {"Actualidad", 0x20},
             {"Documental", 0x23}, {"Debate", 0x24}, {"Tertulia", 0x24},
             {"Entretenimiento", 0x30}, {"Concurso", 0x31},
             {"Deportes", 0x40}, {"Fútbol", 0x43}, {"Baloncesto", 0x45},
             {"Infantil", 0x50}, {"Dibujos animados", 0x55}, {"Animación", 0x55},
             {"Música", 0x60}, {"Cultura", 0x70}, {"Religión", 0x73},
             {"Política", 0x80}, {"Magacín", 0x81}, {"Economía", 0x82},
             {"Ciencia", 0x90}, {"Naturaleza", 0x91}, {"Salud", 0x93}, {"Historia", 0x95},
             {"Viajes", 0xA1}, {"Cocina", 0xA5},
         }},
        {"por",
         {
             {"Filme", 0x10}, {"Série", 0x10}, {"Drama", 0x10}, {"Ação", 0x12}, {"Aventura", 0x12},
             {"Terror", 0x13}, {"Comédia", 0x14}, {"Novela", 0x15}, {"Telenovela", 0x15},
             {"Notícias", 0x20}, {"Informação", 0x20}, {"Telejornal", 0x20}, {"Jornal", 0x20},
             {"Documentário", 0x23}, {"Entretenimento", 0x30}, {"Concurso", 0x31},
             {"Desporto", 0x40}, {"Esporte", 0x40}, {"Futebol", 0x43},
             {"Infantil", 0x50}, {"Desenhos animados", 0x55}, {"Animação", 0x55},
             {"Música", 0x60}, {"Cultura", 0x70}, {"Religião", 0x73}, {"Política", 0x80}, {"Economia", 0x82},
             {"Ciência", 0x90}, {"Natureza", 0x91}, {"História", 0x95}, {"Viagens", 0xA1}, {"Culinária", 0xA5},
         }},
        {"dut",
         {
             {"Film", 0x10}, {"Serie", 0x10}, {"Misdaad", 0x11}, {"Misdaadserie", 0x11}, {"Actie", 0x12},
             {"Avontuur", 0x12}, {"Komedie", 0x14}, {"Serie/Soap", 0x15}, {"Erotiek", 0x18},
             {"Nieuws", 0x20}, {"Actualiteiten", 0x20}, {"Nieuws/Actualiteiten", 0x20}, {"Weer", 0x21},
             {"Documentaire", 0x23},
             {"Amusement", 0x30}, {"Spelshow", 0x31}, {"Spel/Quiz", 0x31}, {"Talkshow", 0x33},
             {"Sport", 0x40}, {"Voetbal", 0x43},
             {"Jeugd", 0x50}, {"Kinderen", 0x50}, {"Tekenfilm", 0x55}, {"Animatie", 0x55},
             {"Muziek", 0x60}, {"Kunst", 0x70}, {"Cultuur", 0x70}, {"Kunst/Cultuur", 0x70}, {"Religieus", 0x73},
             {"Politiek", 0x80}, {"Magazine", 0x81},
             {"Wetenschap", 0x90}, {"Natuur", 0x91}, {"Gezondheid", 0x93}, {"Geschiedenis", 0x95},
             {"Reizen", 0xA1}, {"Koken", 0xA5}, {"Tuinieren", 0xA7},
         }},
        {"pol",
         {
             {"Film", 0x10}, {"Serial", 0x10}, {"Dramat", 0x10}, {"Obyczajowy", 0x10},
             {"Kryminał", 0x11}, {"Kryminalny", 0x11}, {"Sensacyjny", 0x12}, {"Przygodowy", 0x12},
             {"Wojenny", 0x12}, {"Komedia", 0x14}, {"Telenowela", 0x15}, {"Melodramat", 0x15},
             {"Romans", 0x16}, {"Erotyczny", 0x18},
             {"Informacje", 0x20}, {"Wiadomości", 0x20}, {"Publicystyka", 0x20}, {"Pogoda", 0x21},
             {"Dokument", 0x23}, {"Dokumentalny", 0x23}, {"Film dokumentalny", 0x23},
             {"Rozrywka", 0x30}, {"Teleturniej", 0x31},
             {"Sport", 0x40}, {"Piłka nożna", 0x43},
             {"Dla dzieci", 0x50}, {"Dla młodzieży", 0x50}, {"Bajka", 0x55}, {"Animowany", 0x55},
             {"Film animowany", 0x55},
             {"Muzyka", 0x60}, {"Kultura", 0x70}, {"Religia", 0x73},
             {"Polityka", 0x80}, {"Magazyn", 0x81}, {"Reportaż", 0x81}, {"Ekonomia", 0x82}, {"Poradnik", 0x82},
             {"Edukacja", 0x90}, {"Nauka", 0x90}, {"Przyroda", 0x91}, {"Historia", 0x95},
             {"Podróże", 0xA1}, {"Kulinaria", 0xA5},
         }},
        {"gre",
         {
             {"Ταινία", 0x10}, {"Σειρά", 0x10}, {"Δράμα", 0x10}, {"Κωμωδία", 0x14},
             {"Ειδήσεις", 0x20}, {"Ενημέρωση", 0x20}, {"Καιρός", 0x21}, {"Ντοκιμαντέρ", 0x23},
             {"Ψυχαγωγία", 0x30}, {"Αθλητικά", 0x40}, {"Ποδόσφαιρο", 0x43},
             {"Παιδικά", 0x50}, {"Κινούμενα σχέδια", 0x55}, {"Μουσική", 0x60}, {"Πολιτισμός", 0x70},
         }},
    };
    // Entries are spelled as listings spell them, not as keys. Anything that matches against them
    // must fold them with categoryKey(), as genreOf() does.
    return tables;
}

// The table words and the category are both folded by categoryKey(), so "SCI-FI", "Sci Fi" and
// "sci_fi" all find the key "sci fi" and give 0x13. The result is an int so that every genre byte
// from 0 to 255 stays apart from the -1 of no match.
int genreOf(const std::string& category)
{
    // Built once, on the first call, from every table. emplace() leaves an existing key alone, so
    // the first table that lists a key decides its genre. For example, English "film" and Italian
    // "Film" share the key "film", and the English entry goes in first.
    static const std::map<std::string, uint8_t> byKey = [] {
        std::map<std::string, uint8_t> m;
        for (const GenreWords& table : genreTables())
            for (const GenreWord& g : table.words)
                m.emplace(categoryKey(g.words), g.genre);
        return m;
    }();
    // An empty or separator-only category folds to the empty key, which no table word has, so it
    // gives -1.
    auto it = byKey.find(categoryKey(category));
    return it == byKey.end() ? -1 : it->second;
}

}  // namespace feed::xmltv

// Turns the plain-text help source into the help file the program reads: one record per topic,
// a little-endian 16-bit topic number and record length (the 4 header bytes counted), then the
// topic's lines in code page 850, each ending in a NUL. The topic 30000 record comes last.
// With --html it writes the manual instead: one HTML page with a table of contents and every topic
// as a section of its own (its first line of text is its title).
//
// A line "@link N text" shows text and leads to topic N: in the help file its bytes are 0x01, the
// topic number in decimal and 0x01 again before the text, which the help window takes apart.
//
//     help_compiler source.help output.yvh
//     help_compiler --html source.help index.html

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kEndTopic = 30000;
constexpr size_t kMaxColumns = 72;  // the width of the help window's text area
// The largest length that stays positive when the 16-bit field is read as a signed number.
constexpr size_t kMaxRecord = 32767;

// Converts one line, and fails if it is not valid UTF-8 or holds a character the page lacks; out
// is then left as it was.
bool ToCodePage850(const std::string& utf8, std::string& out) {
    iconv_t conversion = iconv_open("CP850", "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> input(utf8.begin(), utf8.end());
    // Code page 850 has one byte per character and UTF-8 at least one, so the result never
    // outgrows the input. The extra byte keeps the buffer from being empty for an empty line.
    std::vector<char> output(utf8.size() + 1);
    char* in = input.data();
    size_t inLeft = input.size();
    char* o = output.data();
    size_t outLeft = output.size();
    const size_t result = iconv(conversion, &in, &inLeft, &o, &outLeft);
    iconv_close(conversion);
    if (result == static_cast<size_t>(-1)) return false;
    out.assign(output.data(), static_cast<size_t>(o - output.data()));
    return true;
}

// Low byte first: 30000 is 0x7530 and is written as 30 75.
void PutShort(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Each input character is looked at once, so the '&' of an entity just added is not escaped again.
// Bytes of UTF-8 sequences pass through unchanged.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// "@link N text": the topic it leads to and the text shown.
bool ParseLink(const std::string& line, int& topic, std::string& text) {
    // A line shorter than the prefix simply compares unequal. The outputs are set only on success.
    if (line.compare(0, 6, "@link ") != 0) return false;
    char* end = nullptr;
    const long number = strtol(line.c_str() + 6, &end, 10);
    // If end has not moved there were no digits, and a number must be followed by a space. "@link
    // 12 Keys" gives topic 12 and "Keys".
    if (end == line.c_str() + 6 || *end != ' ' || number < 0 || number > 32767) return false;
    topic = static_cast<int>(number);
    text = end + 1;
    return true;
}

// The manual: the topics in file order (the text for unknown topics aside), lines as they are.
std::string ManualPage(const std::vector<int>& order, std::map<int, std::vector<std::string>>& topics) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Yorvane/L manual</title>\n"
        "<style>body { font-family: sans-serif; max-width: 50em; margin: 2em auto; }"
        " pre { font-family: \"DejaVu Sans Mono\", monospace; }</style>\n</head>\n<body>\n"
        "<h1>Yorvane/L manual</h1>\n<h2>Contents</h2>\n<ul>\n";
    // Collected apart from the page, so that one pass over the topics builds both the contents
    // list and the sections that follow it.
    std::string sections;
    for (int topic : order) {
        if (topic == kEndTopic) continue;
        const std::vector<std::string>& lines = topics[topic];
        std::string title;
        size_t first = 0;
        while (first < lines.size() && Trimmed(lines[first]).empty()) first++;
        if (first < lines.size()) title = Trimmed(lines[first]);
        // A topic with nothing but blank lines still needs a title for its entry in the contents.
        // First then equals the number of lines, and the loops below do nothing.
        if (title.empty()) title = "Topic " + std::to_string(topic);
        const std::string id = "topic-" + std::to_string(topic);
        page += "<li><a href=\"#" + id + "\">" + EscapeHtml(title) + "</a></li>\n";
        sections += "<section id=\"" + id + "\">\n<h2>" + EscapeHtml(title) + "</h2>\n<pre>\n";
        size_t last = lines.size();
        while (last > first + 1 && Trimmed(lines[last - 1]).empty()) last--;
        // Starts after the title line, which is already the heading. A line that ParseLink does
        // not accept is shown as text.
        for (size_t i = first + 1; i < last; i++) {
            int target = -1;
            std::string text;
            if (ParseLink(lines[i], target, text))
                sections +=
                    "<a href=\"#topic-" + std::to_string(target) + "\">" + EscapeHtml(text) + "</a>\n";
            else
                sections += EscapeHtml(lines[i]) + "\n";
        }
        sections += "</pre>\n</section>\n";
    }
    page += "</ul>\n" + sections + "</body>\n</html>\n";
    return page;
}

// Writes to a neighbouring ".part" file and renames it over the target, so a reader finds either
// the old file or the complete new one, and a failed write leaves the old one in place.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed by hand because the last buffered bytes are written here, and an error in that
        // must show in the check below.
        out.close();
        if (!out) {
            std::cerr << temporary << ": cannot write\n";
            return false;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        std::cerr << path << ": " << strerror(errno) << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool html = argc == 4 && strcmp(argv[1], "--html") == 0;
    if (argc != 3 && !html) {
        std::cerr
            << "usage: help_compiler source.help output.yvh | help_compiler --html source.help index.html\n";
        return 2;
    }
    // After the shift argv[1] is the source and argv[2] the output in both modes.
    if (html) argv++;
    std::ifstream source(argv[1]);
    if (!source) {
        std::cerr << argv[1] << ": " << strerror(errno) << "\n";
        return 1;
    }
    std::map<int, std::vector<std::string>> topics;
    // The map sorts by topic number, so the order of the source is kept separately; both outputs
    // follow it.
    std::vector<int> order;
    // Points at the lines of the topic being read. Adding topics to a std::map does not move the
    // existing ones, so the pointer stays valid.
    std::vector<std::string>* current = nullptr;
    std::string line;
    int lineNumber = 0;
    bool failed = false;
    std::vector<std::pair<int, int>> links;  // topic, source line
    while (std::getline(source, line)) {
        lineNumber++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are dropped only before the first topic; inside a topic they are part of its
        // text.
        if (!current && line.empty()) continue;
        // Holds inside topics too, so no line of help text can begin with '#'.
        if (!line.empty() && line[0] == '#') continue;
        if (line.compare(0, 7, "@topic ") == 0) {
            char* end = nullptr;
            const long topic = strtol(line.c_str() + 7, &end, 10);
            // The count must be checked before the map is indexed below, since indexing creates
            // the topic.
            if (*end || topic < 0 || topic > 32767 || topics.count(static_cast<int>(topic))) {
                std::cerr << argv[1] << ":" << lineNumber << ": bad or repeated topic number\n";
                return 1;
            }
            order.push_back(static_cast<int>(topic));
            current = &topics[static_cast<int>(topic)];
            continue;
        }
        if (!current) {
            std::cerr << argv[1] << ":" << lineNumber << ": text before the first @topic\n";
            return 1;
        }
        std::string bytes;
        // The manual stays in UTF-8. Conversion, the column limit and the gathering of link
        // targets serve the help file alone.
        if (html) {
            current->push_back(line);
            continue;
        }
        int target = -1;
        std::string shown = line;
        const bool link = line.compare(0, 6, "@link ") == 0;
        if (link) {
            if (!ParseLink(line, target, shown)) {
                std::cerr << argv[1] << ":" << lineNumber << ": a link is \"@link N text\"\n";
                return 1;
            }
            links.push_back({target, lineNumber});
        }
        // Errors in a line's text only set the flag, so one run reports them all; errors in the
        // structure stop at once.
        if (!ToCodePage850(shown, bytes)) {
            std::cerr << argv[1] << ":" << lineNumber << ": not UTF-8 text that code page 850 can hold\n";
            failed = true;
        } else if (bytes.size() > kMaxColumns) {
            std::cerr << argv[1] << ":" << lineNumber << ": longer than " << kMaxColumns << " columns\n";
            failed = true;
        }
        // Added after the width check, because these bytes are not part of the shown text. A link
        // to topic 12 reading "Keys" becomes 0x01, "12", 0x01, "Keys": eight bytes for four
        // columns.
        if (link) bytes = "\x01" + std::to_string(target) + "\x01" + bytes;
        current->push_back(bytes);
    }
    // Checked only when the whole source has been read, since a link may lead to a topic that
    // comes later.
    for (const auto& [target, where] : links)
        if (!topics.count(target)) {
            std::cerr << argv[1] << ":" << where << ": a link to topic " << target
                      << ", which the file lacks\n";
            failed = true;
        }
    if (!topics.count(kEndTopic)) {
        std::cerr << argv[1] << ": no @topic " << kEndTopic << " (the text for topics not found)\n";
        failed = true;
    }
    // Nothing has been written so far, so an earlier output file survives a faulty source.
    if (failed) return 1;
    if (html) return WriteFileAtomically(argv[2], ManualPage(order, topics)) ? 0 : 1;

    std::string output;
    // Appends one topic's record to the output, without the blank lines at its end. It adds
    // nothing if the record would be too long.
    auto putRecord = [&](int topic) {
        std::vector<std::string>& lines = topics[topic];
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
        // Counts the header and a NUL for each line: the lines "Hi", "" and "Bye" give 4 + 3 + 1 +
        // 4 = 12.
        size_t length = 4;
        for (const std::string& text : lines) length += text.size() + 1;
        if (length > kMaxRecord) {
            std::cerr << argv[1] << ": topic " << topic << " is longer than " << kMaxRecord << " bytes\n";
            return false;
        }
        PutShort(output, topic);
        PutShort(output, static_cast<int>(length));
        for (const std::string& text : lines) {
            output += text;
            output += '\0';
        }
        return true;
    };
    // The end topic is held back here and written after the loop, so it comes last wherever the
    // source has it.
    for (int topic : order)
        if (topic != kEndTopic && !putRecord(topic)) return 1;
    if (!putRecord(kEndTopic)) return 1;

    return WriteFileAtomically(argv[2], output) ? 0 : 1;
}

// Turns the plain-text help source into the help file the program reads: one record per topic,
// a little-endian 16-bit topic number and record length (the 4 header bytes counted), then the
// topic's lines in code page 850, each ending in a NUL. The topic 30000 record comes last.
//
//     help_compiler source.help output.yvh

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
constexpr size_t kMaxRecord = 32767;

bool ToCodePage850(const std::string& utf8, std::string& out) {
    iconv_t conversion = iconv_open("CP850", "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> input(utf8.begin(), utf8.end());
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

void PutShort(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: help_compiler source.help output.yvh\n";
        return 2;
    }
    std::ifstream source(argv[1]);
    if (!source) {
        std::cerr << argv[1] << ": " << strerror(errno) << "\n";
        return 1;
    }
    std::map<int, std::vector<std::string>> topics;
    std::vector<int> order;
    std::vector<std::string>* current = nullptr;
    std::string line;
    int lineNumber = 0;
    bool failed = false;
    while (std::getline(source, line)) {
        lineNumber++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!current && line.empty()) continue;
        if (!line.empty() && line[0] == '#') continue;
        if (line.compare(0, 7, "@topic ") == 0) {
            char* end = nullptr;
            const long topic = strtol(line.c_str() + 7, &end, 10);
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
        if (!ToCodePage850(line, bytes)) {
            std::cerr << argv[1] << ":" << lineNumber << ": not UTF-8 text that code page 850 can hold\n";
            failed = true;
        } else if (bytes.size() > kMaxColumns) {
            std::cerr << argv[1] << ":" << lineNumber << ": longer than " << kMaxColumns << " columns\n";
            failed = true;
        }
        current->push_back(bytes);
    }
    if (!topics.count(kEndTopic)) {
        std::cerr << argv[1] << ": no @topic " << kEndTopic << " (the text for topics not found)\n";
        failed = true;
    }
    if (failed) return 1;

    std::string output;
    auto putRecord = [&](int topic) {
        std::vector<std::string>& lines = topics[topic];
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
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
    for (int topic : order)
        if (topic != kEndTopic && !putRecord(topic)) return 1;
    if (!putRecord(kEndTopic)) return 1;

    const std::string temporary = std::string(argv[2]) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(output.data(), static_cast<std::streamsize>(output.size()));
        out.close();
        if (!out) {
            std::cerr << temporary << ": cannot write\n";
            return 1;
        }
    }
    if (rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << argv[2] << ": " << strerror(errno) << "\n";
        return 1;
    }
    return 0;
}

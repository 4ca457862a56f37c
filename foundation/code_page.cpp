#include "foundation/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/foundation_settings.h"

namespace {

// What a code-page byte that cannot be decoded becomes: the house sign.
constexpr wchar_t kUndecodable = 0x2302;

// The wide characters are handed to iconv as they lie in memory.
static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32");
constexpr const char* kWideEncoding = "UCS-4LE";

class Converter {
public:
    Converter(const char* to, const char* from) : handle(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) iconv_close(handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
    size_t Run(char** in, size_t* inLeft, char** out, size_t* outLeft) {
        return iconv(handle, in, inLeft, out, outLeft);
    }

private:
    iconv_t handle;
};

}  // namespace

namespace {

// Whether iconv knows the name as a code page it can convert from and to.
bool IconvKnows(const char* name) {
    const iconv_t from = iconv_open(kWideEncoding, name);
    if (from == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(from);
    return true;
}

}  // namespace

void CodePageToIconvName(int codePage, char* buffer) {
    if (codePage == 819) {
        snprintf(buffer, kIconvNameSize, "ISO-8859-1");
    } else if (codePage == 878 || codePage == 20866) {
        snprintf(buffer, kIconvNameSize, "KOI8-R");
    } else {
        // iconv spells the pages below 100 with a leading zero (CP037, not CP37), and knows a few IBM
        // pages by their IBM names only (IBM277): such a page takes the IBM name when iconv knows it
        // and not the CP one. The answer is kept for the last page asked for.
        static std::mutex lock;
        static int lastPage = 0;
        static bool lastIbm = false;
        bool ibm = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (codePage != lastPage) {
                char cp[kIconvNameSize], other[kIconvNameSize];
                snprintf(cp, sizeof cp, "CP%03d", codePage);
                snprintf(other, sizeof other, "IBM%03d", codePage);
                lastIbm = codePage > 0 && !IconvKnows(cp) && IconvKnows(other);
                lastPage = codePage;
            }
            ibm = lastIbm;
        }
        snprintf(buffer, kIconvNameSize, ibm ? "IBM%03d" : "CP%03d", codePage);
    }
}

int GetTextCodePage() {
    int codePage = CurrentFoundationSettings().TextCodePage;
    return codePage ? codePage : 819;
}

Estring Westring::ToCodePage(int codePage) const {
    char name[kIconvNameSize];
    CodePageToIconvName(codePage, name);
    Converter converter(name, kWideEncoding);
    if (!converter.Valid()) return Estring();
    int length = Length();
    Estring result(length);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(Data()));
    size_t inLeft = static_cast<size_t>(length) * sizeof(wchar_t);
    char* out = result.Data();
    size_t outLeft = static_cast<size_t>(length);
    // It stops at the end, at the first character the code page cannot hold, or when the output is full.
    converter.Run(&in, &inLeft, &out, &outLeft);
    *out = 0;
    return result;
}

bool Westring::DecodeCodePage(const char* text, int codePage) {
    if (!text) text = "";
    size_t inLeft = strlen(text);
    Reserve(static_cast<int>(inLeft));
    Data()[0] = 0;
    char name[kIconvNameSize];
    CodePageToIconvName(codePage, name);
    Converter converter(kWideEncoding, name);
    if (!converter.Valid()) return false;
    bool decoded = true;
    char* in = const_cast<char*>(text);
    int written = 0;
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(Data() + written);
        size_t outLeft = static_cast<size_t>(Capacity() - 1 - written) * sizeof(wchar_t);
        size_t status = converter.Run(&in, &inLeft, &out, &outLeft);
        written = static_cast<int>((reinterpret_cast<wchar_t*>(out) - Data()));
        if (status != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // A byte decoded to more than one character: make room and go on.
            Grow(Capacity() + static_cast<int>(inLeft));
            continue;
        }
        Grow(written + 1);
        Data()[written++] = kUndecodable;
        decoded = false;
        in++;
        inLeft--;
    }
    Data()[written] = 0;
    return decoded;
}

Westring::Westring(const char* text, int codePage) : Westring() {
    if (text) DecodeCodePage(text, codePage);
}

Westring CodePageToWestring(const Estring& text) {
    return Westring(text.Data(), CurrentFoundationSettings().SystemCodePage);
}

Estring WestringToCodePage(const Westring& text) {
    return text.ToCodePage(CurrentFoundationSettings().SystemCodePage);
}

Westring CopyWestring(const Westring& text) {
    return text;
}

Estring CopyEstring(const Estring& text) {
    return text;
}

/*
 * Tests PropertyList reading of XML and binary property lists and writing of XML, through the kelo
 * container types. Helpers read text or bytes with a chosen mutability option and turn UTC
 * calendar times into seconds since 2001. They also run python3 with plistlib on a temporary file,
 * so output from another implementation can be read and our own output checked by it. Every kind
 * of bad input must give a null object. The options decide which containers and leaves come back
 * mutable and which equal objects may be shared.
 */
#include "keloCore/PropertyList.h"

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/MutableString.h"
#include "keloCore/Number.h"

#include "BinaryPropertyListBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace kelo;

namespace {

// The XML declaration, DOCTYPE and opening plist tag; readPlist appends a body and the closing
// tag.
const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The options choose the mutability of the result; the default is immutable.
CFObject readText(const std::string& text, PropertyListOptions options = kCFPropertyListImmutable) {
    return PropertyList::read(reinterpret_cast<const uint8_t*>(text.data()), text.size(), options);
}

// A document whose top level is the given body.
CFObject readPlist(const std::string& body, PropertyListOptions options = kCFPropertyListImmutable) {
    return readText(kHead + body + "\n</plist>\n", options);
}

CFObject readBytes(const std::vector<uint8_t>& bytes, PropertyListOptions options = kCFPropertyListImmutable) {
    return PropertyList::read(bytes.data(), bytes.size(), options);
}

// Empty (not null) containers.
Array emptyArray() { return Array(std::vector<CFObject>()); }
Dictionary emptyDictionary() { return Dictionary(std::vector<Dictionary::Entry>()); }

// Returns the raw UTF-16 units, so lone surrogates and other unpaired values compare exactly.
// Through checkedCFType a non-string gives a null String.
std::u16string units(const CFObject& o) { return std::u16string(String(checkedCFType, o).view()); }

std::string dataText(const Data& d) { return std::string(reinterpret_cast<const char*>(d.bytes()), static_cast<size_t>(d.length())); }

// Seconds since 2001 of a UTC calendar time.
double absolute(int y, int mo, int d, int h, int mi, int s) {
    // timegm reads the fields as UTC. Subtracting kCFAbsoluteTimeIntervalSince1970 moves the epoch
    // from 1970 to 2001, so 2001-01-01 00:00:00 gives 0 and earlier times give negative values.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm)) - kCFAbsoluteTimeIntervalSince1970;
}

class TempFile {
public:
    // mkstemp creates the file and fills in the X's. The descriptor is closed at once and only the
    // path is kept, because the Python scripts and the streams open the file by name.
    TempFile() {
        char name[] = "/tmp/sonello-plist-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    // Removes the file when the test ends, whether it passed or not.
    ~TempFile() { std::filesystem::remove(path); }
    std::string path;
};

// Runs a Python snippet with the file's path as sys.argv[1]; its output.
std::string python(const std::string& code, const std::string& path) {
    // The script goes into its own temporary file. 2>&1 merges stderr into the returned output, so
    // a Python traceback shows in the failed comparison. LC_ALL=C.UTF-8 fixes the interpreter's
    // text encoding.
    TempFile script;
    std::ofstream(script.path) << code;
    std::string cmd = "LC_ALL=C.UTF-8 python3 " + script.path + " " + path + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

// ---- XML reading ----------------------------------------------------------------

TEST(PropertyListXML, ReadsEveryElementKind) {
    // One dictionary holds every element kind. An empty <string/> still gives a valid empty
    // String, base64 split across lines is joined before decoding, and an empty <key></key> is a
    // usable key, which makes 11 entries.
    Dictionary d(checkedCFType, readPlist(R"(<dict>
        <key>string</key><string>Hello, wörld</string>
        <key>empty</key><string/>
        <key>integer</key><integer>42</integer>
        <key>real</key><real>2.5</real>
        <key>yes</key><true/>
        <key>no</key><false/>
        <key>date</key><date>2024-03-05T10:20:30Z</date>
        <key>data</key><data>
            SGVs
            bG8=
        </data>
        <key>array</key><array><integer>1</integer><string>two</string><array/></array>
        <key>dict</key><dict><key>inner</key><dict/></dict>
        <key></key><string>empty key</string>
    </dict>)"));
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(d.count(), 11);
    EXPECT_EQ(d.stringForKey(String("string")).stdString(), "Hello, wörld");
    EXPECT_EQ(d.stringForKey(String("empty")), String(""));
    EXPECT_FALSE(d.stringForKey(String("empty")).isNull());
    Number i = d.numberForKey(String("integer"));
    // XML integers come back as SInt64 whatever their size.
    EXPECT_EQ(i.type(), NumberType::SInt64);
    EXPECT_EQ(i.int64Value(), 42);
    Number r = d.numberForKey(String("real"));
    EXPECT_TRUE(r.isFloatType());
    EXPECT_EQ(r.doubleValue(), 2.5);
    EXPECT_TRUE(d.boolForKey(String("yes"), false));
    EXPECT_FALSE(d.boolForKey(String("no"), true));
    EXPECT_EQ(d.dateForKey(String("date")).absoluteTime(), absolute(2024, 3, 5, 10, 20, 30));
    EXPECT_EQ(dataText(d.dataForKey(String("data"))), "Hello");
    Array a = d.arrayForKey(String("array"));
    ASSERT_EQ(a.count(), 3);
    EXPECT_EQ(a.int64AtIndex(0), 1);
    EXPECT_EQ(a.at<String>(1).stdString(), "two");
    // A nested <array/> is a valid empty array, not null.
    EXPECT_EQ(a.at<Array>(2).count(), 0);
    EXPECT_EQ(d.dictionaryForKey(String("dict")).dictionaryForKey(String("inner")).count(), 0);
    EXPECT_EQ(d.stringForKey(String("")).stdString(), "empty key");
}

TEST(PropertyListXML, TopLevelValuesOtherThanDictionaries) {
    EXPECT_EQ(Array(checkedCFType, readPlist("<array><true/></array>")).count(), 1);
    EXPECT_EQ(units(readPlist("<string>x</string>")), u"x");
    // Without the plist element, as some writers leave it out.
    EXPECT_EQ(Dictionary(checkedCFType, readText("<dict><key>a</key><integer>1</integer></dict>")).count(), 1);
    // The Dictionary constructor wants a dictionary at the top.
    const std::string arrayDoc = std::string(kHead) + "<array/></plist>";
    EXPECT_TRUE(Dictionary(Data(arrayDoc.data(), arrayDoc.size()), kCFPropertyListImmutable).isNull());
}

// Texts found in real library files and what they must read as.
TEST(PropertyListXML, QuirksOfRealFiles) {
    struct Case {
        const char* element;
        std::u16string expected;
    };
    const Case strings[] = {
        {"<string>Simon &#38; Garfunkel</string>", u"Simon & Garfunkel"},
        {"<string>&lt;&gt;&amp;&quot;&apos;</string>", u"<>&\"'"},
        {"<string>caf&#xE9; &#233;</string>", u"caf\u00E9 \u00E9"},
        {"<string>&#x1F600;</string>", u"\U0001F600"},              // supplementary plane: a surrogate pair
        {"<string>&#xD83D;&#xDE00;</string>", u"\U0001F600"},       // the pair written as two references
        {"<string>a&#xD800;b</string>", std::u16string{u'a', char16_t(0xD800), u'b'}},  // lone surrogates stay
        {"<string>&#56320;</string>", std::u16string{char16_t(0xDC00)}},
        {"<string>&#1;&#x1F;&#xFFFF;</string>", std::u16string{char16_t(1), char16_t(0x1F), char16_t(0xFFFF)}},
        {"<string><![CDATA[&#xD800; <b>]]></string>", u"&#xD800; <b>"},  // CDATA is text, not references
        {"<string>x<!-- &#xD800; -->y</string>", u"xy"},
        {"<string>  spaced\n\tout  </string>", u"  spaced\n\tout  "},
        {"<string></string>", u""},
        {"<string/>", u""},
    };
    // Each element must read as a String whose UTF-16 units match exactly. Numeric references are
    // decoded even when they name a lone surrogate, and two adjacent references to surrogate
    // halves give the same pair as one reference to the character. CDATA keeps its text literally,
    // a comment inside a string disappears, and surrounding whitespace is kept.
    for (const Case& c : strings) {
        CFObject o = readPlist(c.element);
        ASSERT_EQ(o.typeID(), TypeID::String) << c.element;
        EXPECT_EQ(units(o), c.expected) << c.element;
    }

    const std::pair<const char*, int64_t> integers[] = {
        {"0", 0}, {"-42", -42}, {"+42", 42}, {" 7 ", 7}, {"0x1F", 31}, {"0XfF", 255}, {"-0x10", -16},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"18446744073709551615", -1},  // unsigned 64-bit values keep their bits
        {"0xFFFFFFFFFFFFFFFF", -1},
    };
    // Integers accept a sign, surrounding whitespace and a 0x or 0X prefix. Values from 2^63 to
    // 2^64-1 keep their bits as int64, so 18446744073709551615 reads as -1. The result is never a
    // float type.
    for (const auto& [text, value] : integers) {
        Number n(checkedCFType, readPlist(std::string("<integer>") + text + "</integer>"));
        ASSERT_TRUE(n.isValid()) << text;
        EXPECT_FALSE(n.isFloatType());
        EXPECT_EQ(n.int64Value(), value) << text;
    }

    const std::pair<const char*, double> reals[] = {
        {"1.5", 1.5}, {"-0.25", -0.25}, {"+3", 3}, {"1e3", 1000}, {"inf", INFINITY}, {"+inf", INFINITY},
        {"-inf", -INFINITY}, {"+infinity", INFINITY}, {"-Infinity", -INFINITY}, {"1e400", INFINITY},
        {"12", 12}, {" 0.5\n", 0.5},
    };
    // Reals accept inf and infinity in any case with an optional sign, and plain integers.
    // Overflow gives infinity, as 1e400 does. The result is always a float type.
    for (const auto& [text, value] : reals) {
        Number n(checkedCFType, readPlist(std::string("<real>") + text + "</real>"));
        ASSERT_TRUE(n.isValid()) << text;
        EXPECT_TRUE(n.isFloatType());
        EXPECT_EQ(n.doubleValue(), value) << text;
    }
    // Every NaN spelling, signed or not, gives a NaN.
    for (const char* text : {"nan", "NaN", "-nan"}) {
        Number n(checkedCFType, readPlist(std::string("<real>") + text + "</real>"));
        ASSERT_TRUE(n.isValid()) << text;
        EXPECT_TRUE(std::isnan(n.doubleValue())) << text;
    }

    // The later of duplicate keys wins.
    Dictionary d(checkedCFType, readPlist(
        "<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><string>later</string></dict>"));
    // The later value replaces the earlier one instead of adding an entry, so the count stays 2.
    ASSERT_EQ(d.count(), 2);
    EXPECT_EQ(d.stringForKey(String("a")).stdString(), "later");

    // Dates: the full form and its shorter ones.
    const std::pair<const char*, double> dates[] = {
        {"2001-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00Z", -kCFAbsoluteTimeIntervalSince1970},
        {"2024-02-29T23:59:59Z", absolute(2024, 2, 29, 23, 59, 59)},
        {"2010-06-15T12:30Z", absolute(2010, 6, 15, 12, 30, 0)},
        {"2010-06-15Z", absolute(2010, 6, 15, 0, 0, 0)},
        {"1850-12-31T01:02:03Z", absolute(1850, 12, 31, 1, 2, 3)},
    };
    // A date may leave out the seconds or the whole time of day, but must end in Z. Dates before
    // 1970 give negative absolute times below -kCFAbsoluteTimeIntervalSince1970.
    for (const auto& [text, value] : dates) {
        Date date(checkedCFType, readPlist(std::string("<date>") + text + "</date>"));
        ASSERT_TRUE(date.isValid()) << text;
        EXPECT_EQ(date.absoluteTime(), value) << text;
    }

    // Base64 with line breaks, indentation and no padding.
    Data data(checkedCFType, readPlist("<data>\n\tAAEC\n\tA/8=\n</data>"));
    // The line breaks and tabs are skipped while decoding; the two four-character groups decode to
    // the five bytes expected below.
    ASSERT_EQ(data.length(), 5);
    EXPECT_EQ(std::vector<uint8_t>(data.bytes(), data.bytes() + 5), (std::vector<uint8_t>{0, 1, 2, 3, 255}));
    EXPECT_EQ(Data(checkedCFType, readPlist("<data></data>")).length(), 0);
    // Unpadded base64 is accepted, with the space inside it skipped: "YWJj" gives three bytes and
    // "ZA" one more.
    EXPECT_EQ(dataText(Data(checkedCFType, readPlist("<data>YWJj ZA</data>"))), "abcd");
}

TEST(PropertyListXML, ByteOrderMarkAndLongTexts) {
    // A UTF-8 byte order mark before the XML declaration is skipped.
    EXPECT_EQ(units(readText("\xEF\xBB\xBF" + std::string(kHead) + "<string>bom</string></plist>")), u"bom");
    // Texts much longer than the pieces the parser is fed, with references
    // (replaced ones among them) all along.
    std::string text;
    std::u16string expected;
    // Each repetition adds five UTF-16 units: two letters, '&' from reference 38, a lone surrogate
    // kept from its reference, and a two-byte UTF-8 letter. 100,000 repetitions give 500,000
    // units. References and multibyte sequences must survive being split between the pieces fed to
    // the parser.
    for (int i = 0; i < 100'000; ++i) {
        text += "ab&#38;&#xD800;\xC3\xA9";
        expected += std::u16string{u'a', u'b', u'&', char16_t(0xD800), u'\u00E9'};
    }
    std::string base64;
    // Every 19th group is followed by a line break and a tab. 200,000 four-character groups decode
    // to 600,000 bytes.
    for (int i = 0; i < 200'000; ++i) base64 += i % 19 == 18 ? "QUJD\n\t" : "QUJD";
    Dictionary d(checkedCFType, readPlist("<dict><key>s</key><string>" + text + "</string><key>d</key><data>" + base64 +
                                          "</data></dict>"));
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(units(d.valueForKey(String("s"))), expected);
    Data data = d.dataForKey(String("d"));
    ASSERT_EQ(data.length(), 600'000);
    // The last three bytes check that the final group survived the breaks.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()) + 599'997, 3), "ABC");
}

TEST(PropertyListXML, ReaderOptions) {
    const std::string body = "<dict><key>s</key><string>text</string><key>a</key><array/><key>d</key><data>AA==</data></dict>";
    Dictionary immutable(checkedCFType, readPlist(body, kCFPropertyListImmutable));
    ASSERT_TRUE(immutable.isValid());
    // An immutable read gives a dictionary that cannot be viewed as a MutableDictionary, and its
    // nested array is not mutable either.
    EXPECT_FALSE(immutable.isMutable());
    EXPECT_TRUE(MutableDictionary(checkedCFType, immutable).isNull());
    EXPECT_TRUE(immutable.mutableArrayForKey(String("a")).isNull());

    // Mutable containers make dictionaries and arrays mutable but leave strings and data
    // immutable. Adding through mutableArrayForKey shows up through arrayForKey, so the nested
    // array is the stored object, not a copy.
    CFObject containers = readPlist(body, kCFPropertyListMutableContainers);
    MutableDictionary md(checkedCFType, containers);
    ASSERT_TRUE(md.isValid());
    md.add(String("new"), Number(1));
    EXPECT_EQ(md.count(), 4);
    MutableArray ma = md.mutableArrayForKey(String("a"));
    ASSERT_TRUE(ma.isValid());
    ma.add(Boolean(true));
    EXPECT_EQ(md.arrayForKey(String("a")).count(), 1);
    EXPECT_TRUE(MutableString(checkedCFType, md.valueForKey(String("s"))).isNull());
    EXPECT_FALSE(md.dataForKey(String("d")).isMutable());

    // Mutable containers and leaves also make strings and data mutable. Appending to the string
    // changes what the dictionary returns, so the leaf was not copied on the way out.
    MutableDictionary all(checkedCFType, readPlist(body, kCFPropertyListMutableContainersAndLeaves));
    ASSERT_TRUE(all.isValid());
    MutableString ms(checkedCFType, all.valueForKey(String("s")));
    ASSERT_TRUE(ms.isValid());
    ms.append(String("!"));
    EXPECT_EQ(all.stringForKey(String("s")).stdString(), "text!");
    EXPECT_TRUE(all.dataForKey(String("d")).isMutable());
    EXPECT_TRUE(all.mutableArrayForKey(String("a")).isValid());
}

TEST(PropertyListXML, RepeatedKeysAndValuesAreShared) {
    std::string body = "<array>";
    // 100 track dictionaries repeat the same keys, and the same Kind and Year values, in every
    // entry.
    for (int i = 0; i < 100; ++i)
        body += "<dict><key>Kind</key><string>MPEG audio file</string><key>Year</key><integer>1999</integer>"
                "<key>Name</key><string>Song " + std::to_string(i) + "</string></dict>";
    body += "</array>";
    Array tracks(checkedCFType, readPlist(body));
    ASSERT_EQ(tracks.count(), 100);
    Dictionary first = tracks.at<Dictionary>(0), last = tracks.at<Dictionary>(99);
    // With the immutable option, equal keys and equal values are one shared object, compared
    // through the pointer from _object().
    EXPECT_EQ(first.keyAtIndex(0)._object(), last.keyAtIndex(0)._object());
    EXPECT_EQ(first.valueForKey(String("Kind"))._object(), last.valueForKey(String("Kind"))._object());
    EXPECT_EQ(first.valueForKey(String("Year"))._object(), last.valueForKey(String("Year"))._object());
    EXPECT_EQ(last.stringForKey(String("Name")).stdString(), "Song 99");

    // Mutable leaves are never shared.
    MutableArray mutableTracks(checkedCFType, readPlist(body, kCFPropertyListMutableContainersAndLeaves));
    ASSERT_EQ(mutableTracks.count(), 100);
    MutableString kind(checkedCFType, mutableTracks.at<Dictionary>(0).valueForKey(String("Kind")));
    ASSERT_TRUE(kind.isValid());
    kind.append(String(" (changed)"));
    // Changing track 0's Kind must leave track 1's unchanged, so with mutable leaves each string
    // is its own object.
    EXPECT_EQ(mutableTracks.at<Dictionary>(1).stringForKey(String("Kind")).stdString(), "MPEG audio file");
}

TEST(PropertyListXML, BadInputGivesNull) {
    const std::string full = std::string(kHead) + "<dict><key>a</key><string>b</string></dict></plist>";
    // Each case is the full document cut short, or differing from it in one way. Entities declared
    // in a DTD are refused like undefined ones, and text starting with the binary magic is not
    // read as XML.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not XML", "hello"},
        {"truncated", full.substr(0, full.size() - 12)},
        {"truncated in a text", full.substr(0, full.find("b</string>") + 1)},
        {"unbalanced", std::string(kHead) + "<dict><key>a</key><string>b</dict></plist>"},
        {"extra close", std::string(kHead) + "<dict></dict></dict></plist>"},
        {"no value for a key", std::string(kHead) + "<dict><key>a</key></dict></plist>"},
        {"value without a key", std::string(kHead) + "<dict><string>b</string></dict></plist>"},
        {"two keys", std::string(kHead) + "<dict><key>a</key><key>b</key><true/></dict></plist>"},
        {"two top-level values", std::string(kHead) + "<true/><false/></plist>"},
        {"no top-level value", std::string(kHead) + "</plist>"},
        {"text in a dict", std::string(kHead) + "<dict>x<key>a</key><true/></dict></plist>"},
        {"unknown element", std::string(kHead) + "<dict><key>a</key><float>1</float></dict></plist>"},
        {"element in a string", std::string(kHead) + "<string>a<b/></string></plist>"},
        {"key outside a dict", std::string(kHead) + "<array><key>a</key></array></plist>"},
        {"nested plist", std::string(kHead) + "<array><plist/></array></plist>"},
        {"empty integer", std::string(kHead) + "<integer></integer></plist>"},
        {"bad integer", std::string(kHead) + "<integer>12a</integer></plist>"},
        {"integer over 64 bits", std::string(kHead) + "<integer>18446744073709551616</integer></plist>"},
        {"integer under -2^63", std::string(kHead) + "<integer>-9223372036854775809</integer></plist>"},
        {"bad real", std::string(kHead) + "<real>1.5.2</real></plist>"},
        {"empty real", std::string(kHead) + "<real/></plist>"},
        {"bad date", std::string(kHead) + "<date>yesterday</date></plist>"},
        {"date month 13", std::string(kHead) + "<date>2020-13-01T00:00:00Z</date></plist>"},
        {"date without Z", std::string(kHead) + "<date>2020-01-01T00:00:00</date></plist>"},
        {"text in true", std::string(kHead) + "<true>yes</true></plist>"},
        {"reference out of range", std::string(kHead) + "<string>&#x110000;</string></plist>"},
        {"undefined entity", std::string(kHead) + "<string>&nbsp;</string></plist>"},
        {"declared entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"boom\">]><plist><string>&e;</string></plist>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<plist><string>&e;</string></plist>"},
        {"invalid UTF-8", std::string(kHead) + "<string>\xC3\x28</string></plist>"},
        {"binary magic, XML body", "bplist00<plist/>"},
    };
    // Every case must give null under both an immutable and a fully mutable read, so neither
    // reading path accepts what the other refuses.
    for (const auto& [name, text] : cases)
        for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves})
            EXPECT_TRUE(readText(text, options).isNull()) << name;
}

TEST(PropertyListXML, NestingDepthIsLimited) {
    auto nested = [](int depth) {
        std::string s = kHead;
        for (int i = 0; i < depth; ++i) s += "<array>";
        for (int i = 0; i < depth; ++i) s += "</array>";
        return s + "</plist>";
    };
    // 200 nested arrays is within the nesting limit. 100,000 is far beyond it and must give null.
    EXPECT_TRUE(readText(nested(200)).isValid());
    EXPECT_TRUE(readText(nested(100000)).isNull());
    std::string dicts = kHead;
    for (int i = 0; i < 100000; ++i) dicts += "<dict><key>k</key>";
    // 100,000 dictionaries, each opened as the value of a key and never closed, must also give
    // null.
    EXPECT_TRUE(readText(dicts).isNull());
}

// ---- binary reading ---------------------------------------------------------------

TEST(PropertyListBinary, ReadsEveryObjectKindWithEverySize) {
    // Every reference size and offset size from 1 to 8 bytes is tried. The builder writes objects
    // with those widths and returns each object's index for use as a reference.
    for (int refSize = 1; refSize <= 8; ++refSize) {
        for (int offsetSize = 1; offsetSize <= 8; ++offsetSize) {
            BinaryPropertyListBuilder b(refSize, offsetSize);
            std::vector<std::pair<size_t, size_t>> entries;
            auto add = [&](const char* key, size_t value) { entries.emplace_back(b.ascii(key), value); };
            add("int1", b.integer(0xFF, 0));
            add("int2", b.integer(0xFFFF, 1));
            add("int4", b.integer(0xFFFFFFFF, 2));
            add("int8", b.integer(static_cast<uint64_t>(-5), 3));
            add("int16", b.integer16(1, 0x8000000000000001ull));
            add("float", b.real32(1.5f));
            add("double", b.real(-2.25));
            add("date", b.date(123.5));
            add("data", b.data({1, 2, 3}));
            add("ascii", b.ascii("plain"));
            add("utf16", b.utf16(std::u16string{u'\u00E9', char16_t(0xD800), u'x'}));
            add("yes", b.boolean(true));
            add("no", b.boolean(false));
            add("array", b.array({b.integer(7, 0), b.ascii("seven")}));
            add("long", b.ascii(std::string(40, 'z')));  // a count past 14 needs its own integer
            const auto bytes = b.build(b.dict(entries));
            // Only a one-byte offset size may fail to build; an empty result with any other size
            // fails the test.
            if (bytes.empty()) {
                // Wide references push the last offsets past one byte.
                ASSERT_EQ(offsetSize, 1) << refSize;
                continue;
            }
            Dictionary d(checkedCFType, readBytes(bytes));
            ASSERT_TRUE(d.isValid()) << refSize << "/" << offsetSize;
            EXPECT_EQ(d.int64ForKey(String("int1"), 0), 255);
            EXPECT_EQ(d.int64ForKey(String("int2"), 0), 65535);
            EXPECT_EQ(d.int64ForKey(String("int4"), 0), 4294967295);
            EXPECT_EQ(d.int64ForKey(String("int8"), 0), -5);
            // A 16-byte integer reads as its low 64 bits, keeping the bit pattern of
            // 0x8000000000000001.
            EXPECT_EQ(d.int64ForKey(String("int16"), 0), static_cast<int64_t>(0x8000000000000001ull));
            EXPECT_EQ(d.doubleForKey(String("float"), 0), 1.5);
            EXPECT_EQ(d.doubleForKey(String("double"), 0), -2.25);
            EXPECT_EQ(d.dateForKey(String("date")).absoluteTime(), 123.5);
            EXPECT_EQ(d.dataForKey(String("data")).length(), 3);
            EXPECT_EQ(d.stringForKey(String("ascii")).stdString(), "plain");
            // A UTF-16 string keeps a lone surrogate unit as it is.
            EXPECT_EQ(units(d.valueForKey(String("utf16"))), (std::u16string{u'\u00E9', char16_t(0xD800), u'x'}));
            EXPECT_TRUE(d.boolForKey(String("yes"), false));
            EXPECT_FALSE(d.boolForKey(String("no"), true));
            EXPECT_EQ(d.arrayForKey(String("array")).int64AtIndex(0), 7);
            EXPECT_EQ(d.stringForKey(String("long")).length(), 40);
        }
    }
}

TEST(PropertyListBinary, ReadsWhatPythonWrites) {
    TempFile file;
    // The script writes a binary plist with plistlib. The plist holds a supplementary-plane
    // character, 2**64-1, a naive datetime, and 300 nested dictionaries, which together exceed 256
    // objects so that one-byte references cannot index them all.
    std::string out = python(R"(
import plistlib, sys, datetime
d = {"name": "Caf\u00e9 \U0001F600", "big": 2**64 - 1, "neg": -2**40, "pi": 3.25, "t": True,
     "when": datetime.datetime(2020, 5, 6, 7, 8, 9), "blob": bytes(range(20)),
     "list": [1, "a", {"x": []}], "tracks": {str(i): {"Track ID": i} for i in range(300)}}
open(sys.argv[1], "wb").write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))
print("ok")
)", file.path);
    // Only "ok" may be printed; a Python error would appear here through the merged stderr.
    ASSERT_EQ(out, "ok\n");
    std::ifstream in(file.path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
        Dictionary d(checkedCFType, readBytes(bytes, options));
        ASSERT_TRUE(d.isValid());
        EXPECT_EQ(units(d.valueForKey(String("name"))), u"Caf\u00E9 \U0001F600");
        EXPECT_EQ(d.int64ForKey(String("big"), 0), -1);  // 16-byte integer: its low 64 bits
        EXPECT_EQ(d.int64ForKey(String("neg"), 0), -(int64_t(1) << 40));
        EXPECT_EQ(d.doubleForKey(String("pi"), 0), 3.25);
        EXPECT_TRUE(d.boolForKey(String("t"), false));
        // plistlib's naive datetime must come back as that calendar time in UTC.
        EXPECT_EQ(d.dateForKey(String("when")).absoluteTime(), absolute(2020, 5, 6, 7, 8, 9));
        EXPECT_EQ(d.dataForKey(String("blob")).length(), 20);
        EXPECT_EQ(d.arrayForKey(String("list")).count(), 3);
        Dictionary tracks = d.dictionaryForKey(String("tracks"));
        ASSERT_EQ(tracks.count(), 300);
        EXPECT_EQ(tracks.dictionaryForKey(String("299")).int64ForKey(String("Track ID"), 0), 299);
        // Both mutable options make the top dictionary mutable; only the immutable read does not.
        EXPECT_EQ(d.isMutable(), options != kCFPropertyListImmutable);
    }
}

TEST(PropertyListBinary, SharedObjectsAndMutableOptions) {
    BinaryPropertyListBuilder b(1, 1);
    // The same object index appears twice in the top array.
    const size_t shared = b.array({b.ascii("s")});
    const size_t top = b.array({shared, shared});
    const auto bytes = b.build(top);
    Array immutable(checkedCFType, readBytes(bytes));
    ASSERT_EQ(immutable.count(), 2);
    // An immutable read keeps one shared object for both references.
    EXPECT_EQ(immutable.valueAtIndex(0)._object(), immutable.valueAtIndex(1)._object());

    MutableArray all(checkedCFType, readBytes(bytes, kCFPropertyListMutableContainersAndLeaves));
    ASSERT_EQ(all.count(), 2);
    MutableArray first(checkedCFType, all.valueAtIndex(0));
    ASSERT_TRUE(first.isValid());
    first.add(Number(1));  // the second reference is a container of its own
    EXPECT_EQ(all.at<Array>(1).count(), 1);
    // The string inside the separate copy is also a mutable leaf of its own.
    EXPECT_TRUE(MutableString(checkedCFType, all.at<Array>(1).valueAtIndex(0)).isValid());
}

TEST(PropertyListBinary, BadInputGivesNull) {
    // The smallest valid document: a dictionary with one key whose value is a one-element array.
    // Most bad cases are derived from it.
    auto valid = [] {
        BinaryPropertyListBuilder b(1, 1);
        return b.build(b.dict({{b.ascii("k"), b.array({b.integer(1, 0)})}}));
    };
    ASSERT_TRUE(readBytes(valid()).isValid());
    // Overwrites n bytes, most significant first, at offset `at` within the final 32-byte trailer.
    // In the binary plist trailer, byte 6 holds the offset size, byte 7 the reference size, bytes
    // 8, 16 and 24 the 8-byte object count, top object index and offset table start.
    auto trailer = [](std::vector<uint8_t> v, size_t at, uint64_t value, size_t n) {
        const size_t base = v.size() - 32 + at;
        for (size_t i = 0; i < n; ++i) v[base + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
        return v;
    };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.emplace_back("header only", std::vector<uint8_t>{'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    {
        auto v = valid();
        cases.emplace_back("truncated", std::vector<uint8_t>(v.begin(), v.end() - 5));
    }
    cases.emplace_back("offset size 0", trailer(valid(), 6, 0, 1));
    cases.emplace_back("offset size 9", trailer(valid(), 6, 9, 1));
    cases.emplace_back("reference size 0", trailer(valid(), 7, 0, 1));
    cases.emplace_back("no objects", trailer(valid(), 8, 0, 8));
    cases.emplace_back("absurd object count", trailer(valid(), 8, 0x7FFFFFFFFFFFFFFFull, 8));
    cases.emplace_back("top object past the count", trailer(valid(), 16, 99, 8));
    cases.emplace_back("offset table past the end", trailer(valid(), 24, 0xFFFFFFFFFFFF, 8));
    cases.emplace_back("offset table in the header", trailer(valid(), 24, 3, 8));
    {
        BinaryPropertyListBuilder b(1, 1);
        auto v = b.build(b.array({b.integer(1, 0)}));
        // Two objects with one-byte offsets put the table's two entries just before the 32-byte
        // trailer, so size - 34 is the first object's entry.
        v[v.size() - 32 - 2] = 0xF0;  // the first object's offset points into the offset table
        cases.emplace_back("offset outside the objects", v);
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        // 57 is used as a reference to an object that does not exist among the two written.
        cases.emplace_back("reference outside", b.build(b.array({b.integer(1, 0), 57})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        const size_t self = b.count();  // the array is object 0 and holds itself
        cases.emplace_back("cycle", b.build(b.array({self})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        // Two arrays holding each other.
        const size_t a = b.array({1});
        b.array({a});
        cases.emplace_back("cycle of two", b.build(a));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("non-string key", b.build(b.dict({{b.integer(1, 0), b.boolean(true)}})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("string past the end", b.build(b.raw({0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("array count past the end", b.build(b.raw({0xAF, 0x12, 0x10, 0, 0, 0})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("integer of 32 bytes", b.build(b.raw({0x15, 1, 2, 3})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("non-ASCII in an ASCII string", b.build(b.raw({0x52, 'a', 0xE9})));
    }
    {
        BinaryPropertyListBuilder b(1, 1);
        cases.emplace_back("set", b.build(b.raw({0xC0})));
        BinaryPropertyListBuilder c(1, 1);
        cases.emplace_back("UID", c.build(c.raw({0x80, 1})));
        BinaryPropertyListBuilder d(1, 1);
        cases.emplace_back("null object", d.build(d.raw({0x00})));
    }
    {
        // Nesting far past the limit.
        BinaryPropertyListBuilder b(4, 4);
        size_t inner = b.array({});
        // 5001 nested arrays. Four-byte references and offsets leave room for that many objects,
        // so only the nesting depth is wrong.
        for (int i = 0; i < 5000; ++i) inner = b.array({inner});
        cases.emplace_back("deep nesting", b.build(inner));
    }
    // Each case must give null under both the immutable and the mutable-containers reading paths.
    for (const auto& [name, bytes] : cases)
        for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers})
            EXPECT_TRUE(readBytes(bytes, options).isNull()) << name;
}

TEST(PropertyListBinary, SharedContainersCannotExplode) {
    // Each array holds the previous one twice: 2^60 paths through 60 objects.
    // Shared when immutable; bounded (and refused) when containers are mutable.
    BinaryPropertyListBuilder b(1, 1);
    size_t inner = b.array({b.integer(1, 0)});
    for (int i = 0; i < 60; ++i) inner = b.array({inner, inner});
    const auto bytes = b.build(inner);
    // The immutable read reuses each decoded object, so only 61 arrays and one integer are built.
    EXPECT_TRUE(readBytes(bytes).isValid());
    EXPECT_TRUE(readBytes(bytes, kCFPropertyListMutableContainers).isNull());
}

// ---- writing ----------------------------------------------------------------------

TEST(PropertyListWriter, RoundTripKeepsValuesAndTruncatesDates) {
    // Built with 0, the dictionary is a valid empty dictionary that entries are added to.
    MutableDictionary d(0);
    // Characters that need XML escaping, non-ASCII text and a supplementary-plane character must
    // all survive the round trip.
    d.add(String("string"), String("Tom & Jerry <live> \"quoted\" é 東京 \U0001F600"));
    d.add(String("empty"), String(""));
    d.add(String("yes"), Boolean(true));
    d.add(String("no"), Boolean(false));
    d.add(String("int16"), Number(int16_t(-7)));
    d.add(String("int32"), Number(int32_t(123456)));
    d.add(String("int64"), Number(int64_t(0x123456789ABCDEF)));
    d.add(String("min"), Number(INT64_MIN));
    d.add(String("double"), Number(0.1));
    d.add(String("whole double"), Number(2.0));
    d.add(String("tiny"), Number(5e-324));
    // 123456789.75 seconds after 2001 is 2004-11-29 21:33:09.75 UTC. The XML holds 21:33:09, with
    // the fraction dropped.
    d.add(String("date"), Date(123456789.75));
    // -1000.25 comes back as -1001, so the fraction is removed toward the earlier second, not
    // toward zero.
    d.add(String("before 2001"), Date(-1000.25));
    const uint8_t bytes[] = {0, 1, 2, 0xFE, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n',
                             'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 'A', 'B', 'C', 'D', 'E', 'F',
                             'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '!'};
    d.add(String("data"), Data(bytes, sizeof bytes));
    d.add(String("empty data"), Data("", 0));
    d.add(String("array"), Array{Number(1), String("two"), emptyArray(), emptyDictionary()});
    d.add(String("nested"), Dictionary{{String("inner"), Dictionary{{String("deep"), Array{Boolean(true)}}}}});
    // CR LF, a control character, a lone surrogate and U+FFFE must come back unit for unit. So the
    // writer has to encode them in a form its own reader decodes to the same units.
    d.add(String("awkward"), String(std::u16string{u'a', u'\r', u'\n', char16_t(1), char16_t(0xD800), u'b', char16_t(0xFFFE)}));
    d.add(String("key with <&>"), Number(1));

    Data xml = d.xmlData();
    ASSERT_TRUE(xml.isValid());
    const std::string text = dataText(xml);
    // The output must begin with the XML declaration; rfind at position 0 checks only the start.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    EXPECT_NE(text.find("<date>2004-11-29T21:33:09Z</date>"), std::string::npos) << text;

    for (auto options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
        Dictionary back(xml, options);
        ASSERT_TRUE(back.isValid());
        EXPECT_EQ(back.count(), d.count());
        for (const char* key : {"string", "empty", "yes", "no", "data", "empty data", "array", "nested", "awkward"})
            EXPECT_EQ(back.valueForKey(String(key)), d.valueForKey(String(key))) << key;
        // Integers come back as 64-bit integers, doubles as doubles.
        for (const char* key : {"int16", "int32", "int64", "min", "key with <&>"}) {
            Number n = back.numberForKey(String(key));
            EXPECT_EQ(n.type(), NumberType::SInt64) << key;
            EXPECT_EQ(n.int64Value(), d.numberForKey(String(key)).int64Value()) << key;
        }
        for (const char* key : {"double", "whole double", "tiny"}) {
            Number n = back.numberForKey(String(key));
            EXPECT_TRUE(n.isFloatType()) << key;
            EXPECT_EQ(n.doubleValue(), d.numberForKey(String(key)).doubleValue()) << key;
        }
        // Dates lose the fraction of their second.
        EXPECT_EQ(back.dateForKey(String("date")).absoluteTime(), 123456789.0);
        EXPECT_EQ(back.dateForKey(String("before 2001")).absoluteTime(), -1001.0);
        // Because the fraction was lost, the read date no longer equals the original.
        EXPECT_NE(back.dateForKey(String("date")), d.dateForKey(String("date")));
    }
    // Equal dictionaries give equal bytes (keys in order).
    Dictionary again(xml, kCFPropertyListImmutable);
    // Writing the read-back dictionary gives byte-identical output, so the text depends only on
    // the contents.
    EXPECT_EQ(dataText(again.xmlData()), text);
}

TEST(PropertyListWriter, SpecialRealsAndNonDictionaryValues) {
    MutableDictionary d(0);
    d.add(String("nan"), Number(NAN));
    d.add(String("inf"), Number(INFINITY));
    d.add(String("-inf"), Number(-INFINITY));
    Dictionary back(d.xmlData(), kCFPropertyListImmutable);
    ASSERT_TRUE(back.isValid());
    // NaN and both infinities must be written in a form the reader turns back into the same
    // special values.
    EXPECT_TRUE(std::isnan(back.doubleForKey(String("nan"), 0)));
    EXPECT_EQ(back.doubleForKey(String("inf"), 0), INFINITY);
    EXPECT_EQ(back.doubleForKey(String("-inf"), 0), -INFINITY);

    // writeXML accepts any top-level value, not only a dictionary.
    Data arrayXML = PropertyList::writeXML(Array{String("a")});
    EXPECT_EQ(Array(checkedCFType, PropertyList::read(arrayXML.bytes(), static_cast<size_t>(arrayXML.length()),
                                                      kCFPropertyListImmutable)).count(), 1);
    // A null object, and a default-constructed (null) Dictionary, give null data instead of an
    // empty document.
    EXPECT_TRUE(PropertyList::writeXML(CFObject()).isNull());
    EXPECT_TRUE(Dictionary().xmlData().isNull());
}

TEST(PropertyListWriter, ContainerHoldingItselfIsRefused) {
    MutableArray a(0);
    a.add(a);
    EXPECT_TRUE(PropertyList::writeXML(a).isNull());
    a.removeAll();  // break the cycle so the value can be freed
}

TEST(PropertyListWriter, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
    MutableDictionary d(0);
    // Python must see the CR unchanged, so the writer cannot put a raw CR into the XML, where an
    // XML parser would turn CR LF into LF.
    d.add(String("name"), String("Tom & Jerry <live> é \U0001F600 a\r\nb"));
    d.add(String("count"), Number(int32_t(-12)));
    d.add(String("big"), Number(INT64_MAX));
    d.add(String("gain"), Number(-3.75));
    d.add(String("ok"), Boolean(true));
    // Python sees 23:59:58 because the 0.9 of a second is dropped when writing.
    d.add(String("when"), Date(absolute(2021, 12, 31, 23, 59, 58) + 0.9));
    d.add(String("blob"), Data("\x00\xFFxyz", 5));
    d.add(String("list"), Array{Number(1), Dictionary{{String("x"), emptyArray()}}});
    TempFile file;
    // writeToFile reports success; the file is then handed to the script by path.
    ASSERT_TRUE(d.xmlData().writeToFile(file.path));
    // The script checks every value, adds more, and rewrites the file with plistlib.dumps, whose
    // default format is XML. So the final read goes through the XML reader.
    std::string out = python(R"(
import plistlib, sys, datetime
d = plistlib.load(open(sys.argv[1], "rb"))
assert d["name"] == "Tom & Jerry <live> \u00e9 \U0001F600 a\r\nb", repr(d["name"])
assert d["count"] == -12 and d["big"] == 2**63 - 1
assert d["gain"] == -3.75 and d["ok"] is True
assert d["when"] == datetime.datetime(2021, 12, 31, 23, 59, 58), d["when"]
assert d["blob"] == b"\x00\xffxyz"
assert d["list"] == [1, {"x": []}]
d["added"] = {"nested": [1.5, False, b"", ""]}
d["when2"] = datetime.datetime(1999, 1, 2, 3, 4, 5)
open(sys.argv[1], "wb").write(plistlib.dumps(d))
print("ok")
)", file.path);
    ASSERT_EQ(out, "ok\n");
    std::ifstream in(file.path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Dictionary back(checkedCFType, readBytes(bytes));
    ASSERT_TRUE(back.isValid());
    // plistlib writes the carriage return as it is, and XML reads it as a line feed.
    EXPECT_EQ(back.stringForKey(String("name")).stdString(), "Tom & Jerry <live> é \U0001F600 a\nb");
    EXPECT_EQ(back.int64ForKey(String("big"), 0), INT64_MAX);
    // plistlib's naive 1999 datetime reads back as that calendar time in UTC.
    EXPECT_EQ(back.dateForKey(String("when2")).absoluteTime(), absolute(1999, 1, 2, 3, 4, 5));
    Array nested = back.dictionaryForKey(String("added")).arrayForKey(String("nested"));
    ASSERT_EQ(nested.count(), 4);
    EXPECT_EQ(nested.at<Number>(0).doubleValue(), 1.5);
    // The empty bytes and the empty string written by Python come back as valid empty objects, not
    // null ones.
    EXPECT_EQ(nested.at<Data>(2).length(), 0);
    EXPECT_EQ(nested.at<String>(3), String(""));
}

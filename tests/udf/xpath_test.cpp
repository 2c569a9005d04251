// XPath1 fed through a stand-in for the engine's blob callback, with documents stored the way
// the databases store them: WIN1251 bytes, usually under an encoding="UTF-8" declaration.
#include <ibase.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "udf_test_support.h"

using udftest::cp1251;

namespace {

using XPathFn = char *(*)(BLOBCALLBACK, const char *, char *);

constexpr size_t kOutSize = 16384; // CSTRING(16384)
constexpr size_t kGuard = 64;

// Serves the data the way the engine does: segments of a fixed size, each possibly in
// several pieces when the caller's buffer is smaller (status -1), then 0 at the end.
class FakeBlob {
public:
    explicit FakeBlob(std::string data, size_t segment = 7) : data_(std::move(data)), segment_(segment)
    {
        cb_.blob_get_segment = &FakeBlob::getSegment;
        cb_.blob_handle = this;
        cb_.blob_number_segments = static_cast<ISC_LONG>((data_.size() + segment_ - 1) / segment_);
        cb_.blob_max_segment = static_cast<ISC_LONG>(std::min(segment_, data_.size()));
        cb_.blob_total_length = static_cast<ISC_LONG>(data_.size());
        cb_.blob_put_segment = nullptr;
        cb_.blob_lseek = nullptr;
    }

    BLOBCALLBACK callback() { return &cb_; }
    int callsAfterEnd() const { return callsAfterEnd_; }
    // The engine reports a read error by throwing from inside its callback.
    void failAfter(size_t bytes) { failAt_ = bytes; }

private:
    static short getSegment(void *hnd, ISC_UCHAR *buffer, ISC_USHORT size, ISC_USHORT *len)
    {
        auto *self = static_cast<FakeBlob *>(hnd);
        if (self->pos_ >= self->failAt_)
            throw std::runtime_error("blob read error");
        if (self->pos_ >= self->data_.size()) {
            if (self->ended_)
                ++self->callsAfterEnd_;
            self->ended_ = true;
            *len = 0;
            return 0;
        }
        const size_t segEnd = std::min(self->data_.size(), (self->pos_ / self->segment_ + 1) * self->segment_);
        const size_t n = std::min<size_t>(segEnd - self->pos_, size);
        std::memcpy(buffer, self->data_.data() + self->pos_, n);
        self->pos_ += n;
        *len = static_cast<ISC_USHORT>(n);
        return self->pos_ == segEnd ? 1 : -1;
    }

    std::string data_;
    size_t segment_;
    size_t pos_ = 0;
    bool ended_ = false;
    int callsAfterEnd_ = 0;
    size_t failAt_ = SIZE_MAX;
    blobcallback cb_{};
};

XPathFn xpath1()
{
    return udftest::xpathModule().entry<XPathFn>("XPath1");
}

// Calls XPath1 with an output buffer of exactly the declared size followed by a guard zone.
std::string callXPath(BLOBCALLBACK blob, const char *expr)
{
    std::vector<char> out(kOutSize + kGuard, '\x5A');
    char *r = xpath1()(blob, expr, out.data());
    EXPECT_EQ(r, out.data());
    EXPECT_TRUE(std::all_of(out.begin() + kOutSize, out.end(), [](char c) { return c == '\x5A'; }))
        << "wrote past the CSTRING(16384) buffer";
    const char *end = static_cast<const char *>(std::memchr(out.data(), '\0', kOutSize));
    EXPECT_NE(end, nullptr) << "result not terminated inside the buffer";
    return end ? std::string(static_cast<const char *>(out.data()), end) : std::string();
}

std::string xpath(const std::string &xml, const std::string &expr, size_t segment = 7)
{
    FakeBlob blob(xml, segment);
    std::string r = callXPath(blob.callback(), expr.c_str());
    EXPECT_EQ(blob.callsAfterEnd(), 0) << "kept reading after the end of the blob";
    return r;
}

// Both take UTF-8 in the test source and hand WIN1251 bytes to the module.
std::string xpathU(const std::string &xmlUtf8, const std::string &exprUtf8, size_t segment = 7)
{
    return xpath(cp1251(xmlUtf8), cp1251(exprUtf8), segment);
}

const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<data>"
    "<tr_d2>ТЕКСТ</tr_d2>"
    "<x a=\"атрибут\"/>"
    "<sum>12.50</sum>"
    "<items><i>1</i><i>2</i><i>3</i></items>"
    "<mixed>a<b>б</b><![CDATA[<c>]]><!--примечание--><?pi x?>d</mixed>"
    "</data>";

struct ExprCase {
    const char *expr;
    const char *expected;
};

TEST(XPath, EvaluatesExpressionsAgainstTheRootElement)
{
    const ExprCase cases[] = {
        {"tr_d2", "ТЕКСТ"},
        {"/data/tr_d2", "ТЕКСТ"},
        {"//tr_d2", "ТЕКСТ"},
        {"name(.)", "data"},
        {"x/@a", "атрибут"},
        {"items/i", "1"}, // a node set gives its first node
        {"items/i[2]", "2"},
        {"count(items/i)", "3"},
        {"sum(items/i)", "6"},
        {"sum * 2", "25"},
        {"boolean(x)", "true"},
        {"boolean(nothing)", "false"},
        {"string-length(tr_d2)", "5"},
        {"concat(tr_d2, '-', sum)", "ТЕКСТ-12.50"},
        {"substring(tr_d2, 2, 3)", "ЕКС"},
        {"mixed", "aб<c>d"}, // text and CDATA; comments and PIs are not part of the text
        {"mixed/comment()", "примечание"},
        {"items/text()", ""},
        {"missing", ""},
        {"/other/tr_d2", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xpathU(kDoc, c.expr), cp1251(c.expected)) << c.expr;
}

TEST(XPath, ReassemblesTheBlobFromAnySegmentation)
{
    // 40000 exceeds the module's per-call buffer, so segments arrive in pieces (status -1).
    const std::string doc = cp1251(kDoc);
    for (const size_t segment : {size_t{1}, size_t{7}, size_t{4096}, size_t{40000}, doc.size()})
        EXPECT_EQ(xpath(doc, "tr_d2", segment), cp1251("ТЕКСТ")) << "segment " << segment;

    std::string big = "<data><pad>" + std::string(150000, 'p') + "</pad><v>" + cp1251("конец") + "</v></data>";
    for (const size_t segment : {size_t{65535}, size_t{40000}, size_t{1000}})
        EXPECT_EQ(xpath(big, "v", segment), cp1251("конец")) << "segment " << segment;
}

TEST(XPath, EveryWin1251ByteSurvivesTheRoundTrip)
{
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.push_back(static_cast<char>(b)); // 0x98 included: it travels as U+0098
    EXPECT_EQ(xpath("<?xml version=\"1.0\" encoding=\"UTF-8\"?><data><v>" + high + "</v></data>", "v"), high);
}

TEST(XPath, CyrillicNamesInDocumentAndExpression)
{
    const std::string doc = "<данные><поле код=\"7\">значение</поле></данные>";
    EXPECT_EQ(xpathU(doc, "поле"), cp1251("значение"));
    EXPECT_EQ(xpathU(doc, "/данные/поле/@код"), "7");
    EXPECT_EQ(xpathU(doc, "поле[@код='7']"), cp1251("значение"));
    EXPECT_EQ(xpathU(doc, "//поле"), cp1251("значение"));
    EXPECT_EQ(xpathU(doc, "string(/данные/поле)"), cp1251("значение"));
    EXPECT_EQ(xpathU(doc, "count(/данные/поле | /данные)"), "2");
    // A slash inside a string literal is text, not a step.
    EXPECT_EQ(xpathU(doc, "concat('/д', \"/е\", /данные/поле/@код)"), cp1251("/д/е7"));
}

TEST(XPath, CharactersOutsideWin1251BecomeQuestionMarks)
{
    // 中 (3 UTF-8 bytes), 😀 (4 bytes), then € and № which WIN1251 does hold.
    EXPECT_EQ(xpath("<data><v>a&#x4E2D;b&#x1F600;c&#x20AC;&#x2116;</v></data>", "v"), "a?b?c\x88\xB9");
}

TEST(XPath, DeclaredEncodingIsIgnored)
{
    // The bytes are WIN1251 whatever the declaration says; honouring it would recode twice.
    for (const char *decl : {"UTF-8", "windows-1251", "ISO-8859-1", "KOI8-R"}) {
        const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + decl +
                                "\"?><data><v>Ёжик №5</v></data>";
        EXPECT_EQ(xpathU(doc, "v"), cp1251("Ёжик №5")) << decl;
    }
}

TEST(XPath, BadInputGivesEmptyText)
{
    const ExprCase cases[] = {
        {"<data><v>1</v>", "v"},                   // unclosed
        {"not xml at all", "v"},
        {"<data><v>1</v></data><second/>", "v"},   // two roots
        {"<data><v>1</v></dat>", "v"},
        {"<data><v>&undefined;</v></data>", "v"},
        {"<data><v>1</v></data>", "v["},           // invalid expressions
        {"<data><v>1</v></data>", "v/@"},
        {"<data><v>1</v></data>", "$unbound"},
        {"<data><v>1</v></data>", "nofunction(v)"},
        {"<data><v>1</v></data>", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xpath(c.expected, c.expr), "") << c.expected << " / " << c.expr;
}

TEST(XPath, PrintsNothingToTheServersStderr)
{
    testing::internal::CaptureStderr();
    xpath("<data><v>1</v>", "v");
    xpath("<data><v>&undefined;</v></data>", "v");
    xpath("<data><v>1</v></data>", "v[");
    xpath("<data><v>1</v></data>", "nofunction(v)");
    xpath("<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><data/>", "v");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XPath, NullEmptyOrMissingArgumentsGiveEmptyText)
{
    FakeBlob empty("");
    EXPECT_EQ(callXPath(empty.callback(), "v"), "");

    blobcallback nullBlob{};
    EXPECT_EQ(callXPath(&nullBlob, "v"), ""); // SQL NULL: no handle

    EXPECT_EQ(callXPath(nullptr, "v"), "");

    FakeBlob doc("<data><v>1</v></data>");
    EXPECT_EQ(callXPath(doc.callback(), nullptr), "");
}

TEST(XPath, ErrorThrownByTheBlobCallbackLeavesNothingBehind)
{
    // The exception must pass through XPath1 to the engine, and the part of the blob read so
    // far must be freed on the way (the valgrind run of this suite checks the latter).
    FakeBlob blob("<data><v>" + std::string(100000, 'x') + "</v></data>", 4096);
    blob.failAfter(50000);
    std::vector<char> out(kOutSize, '\0');
    EXPECT_THROW(xpath1()(blob.callback(), "v", out.data()), std::runtime_error);
}

TEST(XPath, LongResultsAreCutToTheBuffer)
{
    const std::string ya(20000, '\xFF'); // я: two bytes each inside the module
    const std::string ascii(20000, 'z');
    const struct {
        std::string doc;
        const char *expr;
        std::string expected;
    } cases[] = {
        {"<data><v>" + ya + "</v></data>", "v", std::string(16383, '\xFF')},
        {"<data><v>" + ascii + "</v></data>", "v", std::string(16383, 'z')},
        {"<data><v>" + ascii + "</v></data>", "concat(v, v)", std::string(16383, 'z')},
        {"<data><v>" + std::string(16383, 'q') + "</v></data>", "v", std::string(16383, 'q')},
        {"<data><a>" + std::string(16380, 'a') + "</a><b>" + ya + "</b></data>", ".",
         std::string(16380, 'a') + std::string(3, '\xFF')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xpath(c.doc, c.expr, 4096), c.expected) << c.expr;
}

class TempFile {
public:
    explicit TempFile(const std::string &content)
    {
        char name[] = "/tmp/udf_xpath_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = name;
        std::ofstream(path_) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    std::string url() const { return "file://" + path_; }

private:
    std::string path_;
};

TEST(XPath, LoadsNoExternalEntityOrDtd)
{
    const TempFile secret("SECRET-CONTENT");
    const TempFile dtd("<!ENTITY fromdtd \"SECRET-DTD\"><!ATTLIST data extra CDATA \"SECRET-ATTR\">");

    const std::string passwd =
        "<!DOCTYPE data [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><data><v>&e;</v><w>ok</w></data>";
    EXPECT_EQ(xpath(passwd, "v"), "");
    EXPECT_EQ(xpath(passwd, "string(v)"), "");
    EXPECT_EQ(xpath(passwd, "w"), "ok");

    const std::string external = "<!DOCTYPE data [<!ENTITY e SYSTEM \"" + secret.url() +
                                 "\">]><data><v>&e;</v></data>";
    for (const char *expr : {"v", "string(v)", "string(/)", "."})
        EXPECT_EQ(xpath(external, expr).find("SECRET"), std::string::npos) << expr;

    const std::string withDtd = "<!DOCTYPE data SYSTEM \"" + dtd.url() + "\"><data><v>&fromdtd;</v><w>ok</w></data>";
    EXPECT_EQ(xpath(withDtd, "v").find("SECRET"), std::string::npos);
    EXPECT_EQ(xpath(withDtd, "@extra"), "");
    EXPECT_EQ(xpath(withDtd, "w"), "ok");

    // Nor over the network: this would hang or fail if it were fetched.
    const std::string net = "<!DOCTYPE data SYSTEM \"http://127.0.0.1:9/x.dtd\"><data><w>ok</w></data>";
    EXPECT_EQ(xpath(net, "w"), "ok");
}

TEST(XPath, InternalEntitiesReadAsTheirText)
{
    // Declared in the document itself: no loading involved, and string() agrees with the node.
    const std::string doc = "<!DOCTYPE d [<!ENTITY co \"Norvalis\"><!ENTITY two \"&co;+&co;\">]>"
                            "<d><v>[&two;]</v><w a=\"&co;\"/></d>";
    EXPECT_EQ(xpath(doc, "v"), "[Norvalis+Norvalis]");
    EXPECT_EQ(xpath(doc, "string(v)"), "[Norvalis+Norvalis]");
    EXPECT_EQ(xpath(doc, "w/@a"), "Norvalis");
}

TEST(XPath, NestedEntitiesDoNotBlowUp)
{
    // Expanded, this would be 10^9 bytes; the module must neither expand nor choke on it.
    std::string doc = "<!DOCTYPE d [<!ENTITY a0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            doc += "&a" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    doc += "]><d><v>&a9;</v><w>ok</w></d>";
    const auto start = std::chrono::steady_clock::now();
    for (const char *expr : {"v", "string(v)", "w"})
        EXPECT_LT(xpath(doc, expr).size(), 16u) << expr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(XPath, ConcurrentCallsAreIndependent)
{
    // The engine calls the function from several attachment threads at once.
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                const std::string value = std::to_string(t) + "-" + std::to_string(i) + "\xC6";
                const bool bad = (i % 5 == 0);
                const std::string doc = bad ? "<data><v>" + value + "</v>"
                                            : "<data><v>" + value + "</v></data>";
                std::vector<char> out(kOutSize, '\0');
                FakeBlob blob(doc, 3 + t);
                xpath1()(blob.callback(), bad ? "v[" : "v", out.data());
                if (std::string(out.data()) != (bad ? std::string() : value))
                    ++failures[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace

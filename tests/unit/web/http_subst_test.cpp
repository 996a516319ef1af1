// Page variables replaced in one piece of a file: tokens, the pieces'
// seams, the growth allowance and the room of the send buffer.
#include <string>
#include <vector>

#include "tests/support/http_test.h"
#include "tests/unit/web/web_fixture.h"
#include "web/http/http.h"

namespace {

class HttpSubst : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        cb_.Install();
        std::lock_guard<std::mutex> lk(http_test::g_rec.mu);
        http_test::g_rec.vars = {{"A", "x"},
                                 {"SYSUPTIME", "12 days 03:04:05"},
                                 {"SHORT", "ab"},
                                 {"BIG", "0123456789abcdefghij"},
                                 {"DOLLAR", "5$"}};
    }
    void TearDown() override {
        cb_.Restore();
        WebBoard::TearDown();
    }

    struct Out {
        std::string text;
        int held, left;
    };
    // One piece, as the sender hands it over: a buffer of room + 1 bytes.
    Out Run(const std::string &piece, int room = 2048, int left = 512) {
        std::vector<char> buf(static_cast<size_t>(room) + 1, '#');
        piece.copy(buf.data(), piece.size());
        int held = -1;
        int n = _HttpSubstVariables(buf.data(), static_cast<int>(piece.size()), room, &left, &held);
        EXPECT_EQ('\0', buf[static_cast<size_t>(n)]) << "the piece stays NUL-ended";
        return {std::string(buf.data(), static_cast<size_t>(n)), held, left};
    }

    http_test::Callbacks cb_;
};

TEST_F(HttpSubst, TokenCutAtEveryOffsetIsReadAgainWithTheNextPiece) {
    const std::string file = "abc$$SYSUPTIME$$def";
    const std::string expected = "abc12 days 03:04:05def";
    for (size_t cut = 1; cut < file.size(); ++cut) {
        SCOPED_TRACE("first piece of " + std::to_string(cut) + " bytes");
        Out first = Run(file.substr(0, cut));
        ASSERT_LE(first.held, static_cast<int>(cut));
        // the next read starts where the first piece's consumed bytes end
        Out second = Run(file.substr(cut - static_cast<size_t>(first.held)), 2048, first.left);
        EXPECT_EQ(expected, first.text + second.text);
        EXPECT_EQ(0, second.held);
        EXPECT_EQ(512 - (16 - 13), second.left) << "growth of 16-character value over a 13-byte token";
    }
}

TEST_F(HttpSubst, Pieces) {
    struct Case {
        const char *what;
        std::string piece;
        int room, left;
        std::string text;
        int held, left_after;
        const char *trace;
    } cases[] = {
        {"a trailing single $ is held back", "abc$", 2048, 512, "abc", 1, 512, nullptr},
        {"a lone $ as the whole piece goes out", "$", 2048, 512, "$", 0, 512, nullptr},
        {"an unknown name keeps its token", "a$$NOPE$$b$$A$$", 2048, 512, "a$$NOPE$$bx", 0, 516,
         "Variable lookup for NOPE failed\r\n"},
        {"a shorter value gives bytes back", "<$$SHORT$$>", 2048, 512, "<ab>", 0, 512 + 7, nullptr},
        {"growth past the allowance keeps the token", "x$$BIG$$y$$A$$", 2048, 12, "x$$BIG$$yx", 0, 16,
         "Exceeded buffer length\r\n"},
        {"growth past the room ends the piece before it", "abcdef$$BIG$$", 15, 512, "abcdef", 7, 512,
         "Exceeded buffer length\r\n"},
        {"an unclosed token is held back", "ab$$UNC", 2048, 512, "ab", 5, 512,
         "No matching $$ found (partial=$$UNC)\r\n"},
        {"an unclosed token at the piece's start is text", "$$UNCLOSED", 2048, 512, "$$UNCLOSED", 0, 512,
         "No matching $$ found (partial=$$UNCLOSED)\r\n"},
        {"a $ after a token is held", "$$A$$$", 2048, 512, "x", 1, 516, nullptr},
        {"a value's own $ is not", "$$DOLLAR$$", 2048, 512, "5$", 0, 520, nullptr},
        {"three markers name $-variables", "<$$$SHORT$$>", 2048, 512, "<$$$SHORT$$>", 0, 512,
         "Variable lookup for $SHORT failed\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        traces_.Clear();
        Out o = Run(c.piece, c.room, c.left);
        EXPECT_EQ(c.text, o.text);
        EXPECT_EQ(c.held, o.held);
        EXPECT_EQ(c.left_after, o.left);
        if (c.trace) {
            EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        }
    }
}

}  // namespace

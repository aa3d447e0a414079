/*
 * Exercises four value helpers through their public calls: unique ids, timestamp factors, MD5
 * digests and Base64 text. Most tests walk a table of inputs and expected results, with
 * SCOPED_TRACE naming the row that failed. Outputs are often filled with a marker value first, so
 * that a call which should clear or leave them alone can be told from one that did the opposite.
 * Log text is compared through LogCapture, and the test that takes MD5 away from the library runs
 * in a child process, which keeps the change out of the other tests.
 */
#include "cstdrq/base64.hpp"
#include "cstdrq/md5.hpp"
#include "cstdrq/timestamp.hpp"
#include "cstdrq/unique_id.hpp"

#include "cstdrq_test_support.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/no_md5.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- UniqueID -----------------------------------------------------------------------------------

TEST(UniqueID, ParseTable) {
    struct Case {
        const char* text;
        bool parses;
        // Read only for rows that parse; the failing rows leave it at its default.
        UniqueID id;
    };
    // The limit is on the value, not the length: nine characters pass when the first is a leading
    // zero, as in "000000001", while "100000000" needs more than 32 bits and is refused.
    const Case cases[] = {
        {"0000000A.b.C.d", true, UniqueID(10, 11, 12, 13)},
        {"FFFFFFFF.ffffffff.0.00000001", true, UniqueID(0xFFFFFFFF, 0xFFFFFFFF, 0, 1)},
        {"1.2.3.4.5", true, UniqueID(1, 2, 3, 4)},   // a fifth piece is ignored
        {"1.2.3.4.", true, UniqueID(1, 2, 3, 4)},    // so is an empty fifth piece
        {"1x.2-.3 .4g", true, UniqueID(1, 2, 3, 4)}, // trailing non-digits are ignored
        {"000000001.2.3.4", true, UniqueID(1, 2, 3, 4)},
        {"1.2.3", false, {}},
        {"1..3.4", false, {}},
        {"x1.2.3.4", false, {}},
        {"100000000.2.3.4", false, {}}, // nine significant digits
        {"1.2.3.4 ", true, UniqueID(1, 2, 3, 4)},
        {" 1.2.3.4", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UniqueID::isUniqueID(c.text), c.parses);
        // The sevens match no id in the table, so a parser that cleared or half filled its output
        // before failing would be seen.
        UniqueID out(7, 7, 7, 7);
        EXPECT_EQ(UniqueID::fromString(c.text, out), c.parses);
        EXPECT_EQ(out, c.parses ? c.id : UniqueID(7, 7, 7, 7)); // written only on success
    }
}

TEST(UniqueID, TextConstructorAndInitLogFailuresAndKeepTheirValue) {
    cstdrq_test::LogCapture log;
    EXPECT_EQ(UniqueID(""), UniqueID());
    // Empty text does not parse either, but it counts as "no id" and is not logged, unlike the
    // malformed "1.2" below.
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(UniqueID("1.2"), UniqueID());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR|[CStdRQ] Error parsing UniqueID : 1.2\n"});

    UniqueID id(1, 2, 3, 4);
    // A failed init keeps the id already held, whether the text is empty or malformed; only the
    // good text at the end replaces it.
    id.init("");
    id.init("bad");
    EXPECT_EQ(id, UniqueID(1, 2, 3, 4));
    id.init("a.b.c.d");
    EXPECT_EQ(id, UniqueID(10, 11, 12, 13));
}

TEST(UniqueID, TextFormOrderAndStreams) {
    const UniqueID id(0xA, 0xDEADBEEF, 0, 0x12345678);
    EXPECT_EQ(id.toString(), "0000000A.DEADBEEF.00000000.12345678");
    EXPECT_EQ(UniqueID::toString(id), id.toString());

    // The first word decides before the others are looked at: 1 is below 2 although the three
    // nines that follow are above the zeros.
    EXPECT_LT(UniqueID(1, 9, 9, 9), UniqueID(2, 0, 0, 0));
    EXPECT_LT(UniqueID(1, 1, 1, 1), UniqueID(1, 1, 1, 2));
    EXPECT_LT(UniqueID(0x7FFFFFFF, 0, 0, 0), UniqueID(0x80000000, 0, 0, 0)); // unsigned words
    EXPECT_FALSE(UniqueID(1, 1, 1, 1) < UniqueID(1, 1, 1, 1));
    EXPECT_NE(UniqueID(1, 1, 1, 1), UniqueID(1, 1, 1, 2));

    std::stringstream stream;
    // The stream form is four raw 32-bit words, 16 bytes, and not the 35-character text. The first
    // word, 0xA, comes out low byte first as 0A 00 00 00.
    stream << id;
    EXPECT_EQ(stream.str().size(), 16u);
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after the first character.
    EXPECT_EQ(stream.str().substr(0, 4), std::string("\x0A\0\0\0", 4));
    UniqueID back;
    // The first byte is 0x0A, a newline, which formatted extraction would skip as white space. The
    // round trip holds only if the operator reads bytes unformatted.
    stream >> back;
    EXPECT_EQ(back, id);
}

TEST(UniqueID, GeneratedIdsAreNewAndReadBackFromTheirText) {
    std::set<UniqueID> seen;
    for (int i = 0; i < 64; ++i) {
        const UniqueID id = UniqueID::generate();
        EXPECT_EQ(UniqueID(id.toString()), id);
        // The set compares with operator<, and insert reports false in `second` when an equal id
        // is already there.
        EXPECT_TRUE(seen.insert(id).second);
        EXPECT_EQ(id.getB() >> 28, 4u); // a random (version 4) GUID
    }
}

// ---- timestamps ---------------------------------------------------------------------------------

TEST(Timestamp, FactorsFollowTheCounterFrequency) {
    const core::timestamp::Frequency& f = core::timestamp::frequency();
    // The same address both times: the factors live in one shared object and are not returned as a
    // copy.
    EXPECT_EQ(&f, &core::timestamp::frequency());
    EXPECT_GT(f.countsPerSecond, 0);
    EXPECT_EQ(f.countsPerSecondDouble, static_cast<double>(f.countsPerSecond));
    // These comparisons are exact, so they hold only while the factors are computed with the same
    // operations in the same order. An algebraically equal formula, such as dividing 1 by
    // countsPerMicrosecond, may differ in the last bit.
    EXPECT_EQ(f.countsPerMillisecond, f.countsPerSecondDouble * 0.001);
    EXPECT_EQ(f.countsPerMicrosecond, f.countsPerSecondDouble * 1e-6);
    EXPECT_EQ(f.secondsPerCount, 1.0 / f.countsPerSecondDouble);
    EXPECT_EQ(f.millisecondsPerCount, f.secondsPerCount * 1000.0);
    EXPECT_EQ(f.microsecondsPerCount, f.secondsPerCount * 1e6);
    EXPECT_GT(f.cyclesPerSecond, 0u);
}

// ---- MD5 ----------------------------------------------------------------------------------------

std::string md5Of(const std::string& bytes) {
    MD5 md5;
    md5.append(bytes.data(), bytes.size());
    MD5::Digest digest;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(md5.getDigest(digest)) << md5.failure();
    return digest.quote();
}

TEST(MD5, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The last input is 80 bytes, more than MD5's 64-byte block, so it takes the path across
    // blocks; the shorter ones fit in a single padded block.
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(md5Of(c.input), c.digest);
    }

    // Appending in pieces gives the digest of the whole.
    MD5 pieces;
    pieces.append("message ", 8);
    // A null pointer with length 0 must add nothing: the pieces are 8 + 0 + 6 bytes, the 14 of
    // "message digest".
    pieces.append(nullptr, 0);
    pieces.append("digest", 6);
    MD5::Digest digest;
    EXPECT_TRUE(pieces.getDigest(digest));
    EXPECT_EQ(digest.quote(), "F96B697D7CB7938D525A2F31AAF161D0");
}

// A finished digest stays what it was: a second call gives it again, later bytes change nothing.
TEST(MD5, AFinishedDigestAnswersTheSameDigestAndTakesNoMoreBytes) {
    MD5 md5;
    md5.append("abc", 3);
    MD5::Digest first;
    EXPECT_TRUE(md5.getDigest(first));
    md5.append("more", 4);
    MD5::Digest second;
    EXPECT_TRUE(md5.getDigest(second));
    EXPECT_EQ(first.quote(), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(second, first);
    // Bytes appended after the finish are dropped quietly and are not recorded as a failure.
    EXPECT_EQ(md5.failure(), "");
}

// A cryptography library that offers no MD5 (a FIPS-mode configuration) refuses the digest's
// start: the digest is failed for good, takes no bytes, and every call gives no digest, zeroed,
// with the reason.
TEST(MD5, ADigestTheLibraryRefusesToStartGivesNoDigest) {
    meshfold::testing::inAChildProcess([] {
        meshfold::testing::offerNoMd5();
        MD5 md5;
        md5.append("abc", 3);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call);
            MD5::Digest digest;
            // Filled with a non-zero byte so that the comparison with an empty digest proves the
            // failed call zeroed it.
            digest.bytes.fill(0xAB);
            EXPECT_FALSE(md5.getDigest(digest));
            EXPECT_EQ(digest, MD5::Digest{});
            EXPECT_THAT(md5.failure(), ::testing::StartsWith("start: "));
        }
    });
}

TEST(MD5, DigestEqualsMd5sumOfAFile) {
    std::string bytes;
    // A repeatable pattern: the largest product, 99999 * 7919 = 791892081, still fits an int, and
    // the cast keeps the low 8 bits. The 100000 bytes are 1562 whole blocks and 32 bytes over.
    for (int i = 0; i < 100000; ++i)
        bytes += static_cast<char>((i * 7919) >> 3);
    meshfold::testing::TempDir temp;
    const std::string path = temp.join("data.bin");
    temp.writeFile("data.bin", bytes);
    const auto result = meshfold::testing::runProcess("/usr/bin/md5sum", {path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // md5sum prints 32 lower-case hex digits before the file name, while quote() gives upper case,
    // hence the conversion below.
    std::string expected = result.out.substr(0, 32);
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(md5Of(bytes), expected);
}

TEST(MD5, DigestTextAndStreams) {
    MD5::Digest digest;
    ASSERT_TRUE(digest.unquote("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(digest.bytes[0], 0x90);
    EXPECT_EQ(digest.bytes[15], 0x72);
    EXPECT_EQ(digest.quote(), "900150983CD24FB0D6963F7D28E17F72");

    // No character is refused: 'g' counts 103 - 55 = 48, kept to 8 bits with the shift.
    ASSERT_TRUE(digest.unquote("0g000000000000000000000000000000"));
    EXPECT_EQ(digest.bytes[0], 48);

    // One character short of 32 is refused, and the digest, which held 48 in its first byte, is
    // cleared and does not keep its old value.
    EXPECT_FALSE(digest.unquote(std::string(31, 'A')));
    EXPECT_EQ(digest, MD5::Digest{});

    ASSERT_TRUE(digest.unquote("00112233445566778899AABBCCDDEEFF"));
    std::stringstream stream;
    stream << digest;
    EXPECT_EQ(stream.str().size(), 16u);
    MD5::Digest back;
    stream >> back;
    EXPECT_EQ(back, digest);
}

// ---- Base64 -------------------------------------------------------------------------------------

TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64::encode(plain.data(), plain.size()), text);
        // Left-over text shows that decode replaces the string and does not append; the empty
        // vector must clear it too.
        std::string decoded = "stale";
        EXPECT_TRUE(Base64::decode(text, decoded));
        EXPECT_EQ(decoded, plain);
        char buffer[16] = {};
        EXPECT_EQ(Base64::decode(text, buffer, sizeof(buffer)), static_cast<int>(plain.size()));
        EXPECT_EQ(std::string(buffer, plain.size()), plain);
    }
    // These bytes reach both '/' and '+', and include a leading zero and values above 0x7F, which
    // a signed char would spoil when shifted.
    const std::string all = std::string("\x00\xFF\xFE\x80\x7F", 5);
    EXPECT_EQ(Base64::encode(all.data(), all.size()), "AP/+gH8=");
}

TEST(Base64, StrictDecodeTable) {
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9", false, ""},                                // not a multiple of 4
        {"Zg==", true, "f"},                               // '=' third: one byte
        {"Zg=x", true, "f"},                               // nothing after the first '=' is read
        {"Zg==Zm9v", true, "f"},                           // nor any later group
        {"Z!==", false, ""},                               // outside the alphabet in the first two places
        {"=Zm9", false, ""},          {"Zm!v", false, ""}, // ... and in the third
        {"Zm9!", false, ""},                               // ... and in the fourth
        {"Zm9vYmFy", true, "foobar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(Base64::decode(c.text, out), c.ok);
        // After a refusal the contents of `out` are left unchecked, so the empty strings in the
        // failing rows promise nothing.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
}

TEST(Base64, BufferDecodeIsBoundedAndLenient) {
    cstdrq_test::LogCapture log;
    char small[3] = {};
    // The text holds four bytes, "foob", and the buffer three: the result is -1 and a logged
    // error, not a shortened copy.
    EXPECT_EQ(Base64::decode("Zm9vYg==", small, sizeof(small)), -1);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR|[CStdRQ] Base64::decode - destination buffer not large enough\n"});

    struct Case {
        const char* text;
        std::string bytes;
    };
    // Each character carries 6 bits and only whole bytes are written: "Zm9" has 18 bits and gives
    // two bytes, while the lone 'Y' has 6 and gives none. The string overload refuses "Zm9" for
    // its length.
    const Case cases[] = {
        {"Zm9vYg", "foob"},                      // a partial last group gives the bytes its characters hold
        {"Zm9vY", "foo"},                        // one lone character gives none
        {"Zm9", "fo"},      {"Zm9v!mFy", "foo"}, // a character outside the alphabet ends the text
        {"Zm=v", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[16] = {};
        const int written = Base64::decode(c.text, buffer, sizeof(buffer));
        EXPECT_EQ(written, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(written)), c.bytes);
    }
}

} // namespace

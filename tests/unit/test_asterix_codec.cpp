// The codec on hand-worked octets: one vector per variation, the strict
// refusals, and encoder/decoder round trips.
#include "utils/asterix_codec.h"

#include <QtTest>

#include <cmath>
#include <list>

using namespace asterix_codec;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(asterix_codec::ParseError)

namespace {
const Category& cat(int n) {
    return *catalogue().newest(n);
}
// Records index their octets, so the octets outlive the test's records.
ParseResult parse(int c, const Bytes& b) {
    static std::list<Bytes> kept;
    kept.push_back(b);
    return parse_record(cat(c), BitString::of(kept.back()));
}
}   // namespace

class TestAsterixCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogue_editions();
    void element_and_group();
    void extended_extents();
    void repetitive_and_explicit();
    void compound_subfields();
    void strict_refusals_data();
    void strict_refusals();
    void rest_of_bits();
    void round_trips();
    void encoder_refuses_what_does_not_fit();
    void layout_faults_are_named();
};

void TestAsterixCodec::catalogue_editions() {
    const auto& c = catalogue();
    QVERIFY2(c.load_error().empty(), c.load_error().c_str());
    QCOMPARE(c.newest(21)->edition, std::string("2.7"));
    QCOMPARE(c.newest(48)->edition, std::string("1.32"));
    QCOMPARE(c.newest(62)->edition, std::string("1.21"));
    QVERIFY(!c.defines(34));
    QVERIFY(c.editions(34).empty());
    // UAP lengths and a spare FRN as published.
    QCOMPARE(cat(62).uap.size(), std::size_t(35));
    QVERIFY(cat(62).uap[1].name.empty());
    QCOMPARE(cat(48).uap.size(), std::size_t(28));
    QCOMPARE(cat(21).uap.size(), std::size_t(49));
}

void TestAsterixCodec::element_and_group() {
    // FSPEC 81 08: FRN 1 (I010) and FRN 12 (I040); then SAC 25 SIC 1, track 4711;
    // then I136 on its own (FRN 17) as -2.5 FL (0xFFF6).
    auto r = parse(62, {0x81, 0x08, 0x19, 0x01, 0x12, 0x67});
    QVERIFY(r.ok());
    QCOMPARE(r.record.size, 6u);
    QVERIFY(r.rest.empty());
    auto i010 = r.record.item("010");
    QVERIFY(i010);
    QCOMPARE(*i010->field("SAC")->raw(), std::uint64_t(25));
    QCOMPARE(*i010->field("SIC")->raw(), std::uint64_t(1));
    QCOMPARE(*i010->raw(), std::uint64_t(0x1901));   // a group's raw value is all its bits
    QVERIFY(!i010->field("XYZ"));
    QCOMPARE(*r.record.item("040")->raw(), std::uint64_t(4711));
    QVERIFY(!r.record.item("040")->quantity());     // raw content: no quantity
    QVERIFY(!r.record.item("105"));

    auto f = parse(62, {0x01, 0x01, 0x20, 0xFF, 0xF6});
    QVERIFY(f.ok());
    QCOMPARE(*f.record.item("136")->quantity(), -2.5);
    // Signed 32-bit latitude of I105 (180/2^25 degrees): 2^24 is exactly 90.
    RecordBuilder b(cat(62));
    QVERIFY(b.put_fields("105", {{"LAT", 1u << 24}, {"LON", 0xFFFFFFFFu}}));
    auto p = parse(62, b.bytes());
    QVERIFY(p.ok());
    QCOMPARE(*p.record.item("105")->field("LAT")->quantity(), 90.0);
    QCOMPARE(*p.record.item("105")->field("LON")->quantity(), -180.0 / (1 << 25));
    // An integer content (CAT021 I220 TRB, unsigned integer).
    const Variation* met = cat(21).item("220");
    auto trb = encode_fixed(*met->sub("TRB")->var, {{"TRB", 15}});
    auto comp = encode_compound(*met, {{"TRB", *trb}});
    RecordBuilder b21(cat(21));
    QVERIFY(b21.put("220", *comp));
    auto r21 = parse(21, b21.bytes());
    QVERIFY(r21.ok());
    QCOMPARE(*r21.record.item("220")->field("TRB")->integer(), std::int64_t(15));
}

void TestAsterixCodec::extended_extents() {
    // I062/080 (FRN 13): one extent, then four; PSR/SSR live in the fourth.
    auto one = parse(62, {0x01, 0x04, 0x80});
    QVERIFY(one.ok());
    auto i080 = one.record.item("080");
    QCOMPARE(i080->byte_len, 1u);
    QCOMPARE(*i080->field("MON")->raw(), std::uint64_t(1));
    QVERIFY(!i080->field("PSR"));   // extent absent
    QVERIFY(!i080->raw());          // extended: no raw value

    // Fourth extent: CST PSR SSR MDS ADS SUC AAC FX -> PSR and MDS set: 0b0101 0000.
    auto four = parse(62, {0x01, 0x04, 0x01, 0x01, 0x01, 0x50});
    QVERIFY(four.ok());
    auto f = four.record.item("080");
    QCOMPARE(f->byte_len, 4u);
    QCOMPARE(*f->field("PSR")->raw(), std::uint64_t(1));
    QCOMPARE(*f->field("SSR")->raw(), std::uint64_t(0));
    QCOMPARE(*f->field("MDS")->raw(), std::uint64_t(1));
    QVERIFY(!f->field("SDS"));
}

void TestAsterixCodec::repetitive_and_explicit() {
    // I048/030 (FRN 16), repetitive with FX: codes 1 and 2 -> 0x03, 0x04.
    auto r = parse(48, {0x01, 0x01, 0x40, 0x03, 0x04});
    QVERIFY(r.ok());
    auto i030 = r.record.item("030");
    QCOMPARE(i030->repetitions(), std::size_t(2));
    QCOMPARE(*i030->repetition(0)->raw(), std::uint64_t(1));
    QCOMPARE(*i030->repetition(1)->raw(), std::uint64_t(2));
    QVERIFY(!i030->repetition(2));
    QVERIFY(!i030->raw());

    // I048/250 (FRN 10), one-octet count of 8-octet BDS registers: two copies.
    Bytes rec = {0x01, 0x20, 0x02};
    for (int i = 0; i < 16; ++i)
        rec.push_back(std::uint8_t(i));
    auto b = parse(48, rec);
    QVERIFY(b.ok());
    QCOMPARE(b.record.item("250")->repetitions(), std::size_t(2));
    QCOMPARE(*b.record.item("250")->repetition(1)->raw(), std::uint64_t(0x08090A0B0C0D0E0Full));
    // A count of zero is an empty item of one octet.
    QVERIFY(parse(48, {0x01, 0x20, 0x00}).ok());

    // I062/SP (FRN 35): its own length octet first.
    auto sp = parse(62, {0x01, 0x01, 0x01, 0x01, 0x02, 0x03, 0xAA, 0xBB});
    QVERIFY(sp.ok());
    auto body = sp.record.item("SP")->explicit_body();
    QCOMPARE(body.size(), std::size_t(2));
    QCOMPARE(int(body[1]), 0xBB);
    QVERIFY(!sp.record.item("SP")->quantity());
}

void TestAsterixCodec::compound_subfields() {
    // I062/380: ADR is the first subfield, BVR the 13th (second octet, sixth
    // position): primary 81 04.
    const Variation* v = cat(62).item("380");
    auto adr = encode_fixed(*v->sub("ADR")->var, {{"ADR", 0x3C6586}});
    auto bvr = encode_fixed(*v->sub("BVR")->var, {{"BVR", *quantity_to_raw(*v->sub("BVR")->var, -1250.0)}});
    auto octets = encode_compound(*v, {{"BVR", *bvr}, {"ADR", *adr}});
    QVERIFY(octets);
    QCOMPARE(*octets, (Bytes{0x81, 0x04, 0x3C, 0x65, 0x86, 0xFF, 0x38}));
    RecordBuilder b(cat(62));
    QVERIFY(b.put("380", *octets));
    auto r = parse(62, b.bytes());
    QVERIFY(r.ok());
    auto i380 = r.record.item("380");
    QCOMPARE(*i380->field("ADR")->raw(), std::uint64_t(0x3C6586));
    QCOMPARE(*i380->field("BVR")->quantity(), -1250.0);
    QVERIFY(!i380->field("ID"));       // defined, not present
    QVERIFY(!i380->field("NOPE"));     // not defined
    QVERIFY(!i380->raw());
}

void TestAsterixCodec::strict_refusals_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<Bytes>("octets");
    QTest::addColumn<ParseError>("error");
    QTest::newRow("no octets") << 62 << Bytes{} << ParseError::fspec_truncated;
    QTest::newRow("FSPEC FX into nothing") << 62 << Bytes{0x81} << ParseError::fspec_truncated;
    QTest::newRow("spare FRN set") << 62 << Bytes{0x40} << ParseError::fspec_past_uap;
    QTest::newRow("FSPEC of zeros") << 62 << Bytes{0x00, 0x80, 0x19} << ParseError::fspec_empty;
    QTest::newRow("FSPEC zero after FX") << 62 << Bytes{0x01, 0x00} << ParseError::fspec_empty;
    QTest::newRow("FSPEC past the UAP") << 62 << Bytes{0x01, 0x01, 0x01, 0x01, 0x01, 0x80}
                                        << ParseError::fspec_past_uap;
    QTest::newRow("item cut short") << 62 << Bytes{0x80, 0x19} << ParseError::item_truncated;
    QTest::newRow("explicit length 0") << 62 << Bytes{0x01, 0x01, 0x01, 0x01, 0x02, 0x00}
                                       << ParseError::explicit_zero;
    QTest::newRow("explicit past the end") << 62 << Bytes{0x01, 0x01, 0x01, 0x01, 0x02, 0x05, 0xAA}
                                           << ParseError::explicit_past_end;
    QTest::newRow("FX repetition past the end") << 48 << Bytes{0x01, 0x01, 0x40, 0x03}
                                                << ParseError::repetition_past_end;
    QTest::newRow("counted repetition past the end") << 48 << Bytes{0x01, 0x20, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}
                                                     << ParseError::repetition_past_end;
    QTest::newRow("extended FX on its last extent")
        << 62 << Bytes{0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01} << ParseError::extended_past_definition;
    QTest::newRow("extended cut short") << 62 << Bytes{0x01, 0x04, 0x01} << ParseError::item_truncated;
    QTest::newRow("compound FX past its subfields") << 62 << Bytes{0x01, 0x01, 0x01, 0x20, 0x01}
                                                    << ParseError::compound_past_definition;
    QTest::newRow("compound subfield cut short") << 62 << Bytes{0x01, 0x10, 0x80, 0x3C} << ParseError::item_truncated;
}

void TestAsterixCodec::strict_refusals() {
    QFETCH(int, category);
    QFETCH(Bytes, octets);
    QFETCH(ParseError, error);
    // The octets live in a buffer of exactly their size, so ASan sees any read past it.
    auto heap = std::make_unique<std::uint8_t[]>(octets.size());
    std::copy(octets.begin(), octets.end(), heap.get());
    auto r = parse_record(cat(category), BitString::of({heap.get(), octets.size()}));
    QCOMPARE(int(r.error), int(error));
    QVERIFY(std::string(error_text(r.error)).size() > 3);
}

void TestAsterixCodec::rest_of_bits() {
    Bytes two = {0x80, 0x19, 0x01, 0x80, 0x19, 0x02};
    auto a = parse(62, two);
    QVERIFY(a.ok());
    QCOMPARE(a.rest.size(), std::size_t(24));
    auto b = parse_record(cat(62), a.rest);
    QVERIFY(b.ok());
    QCOMPARE(*b.record.item("010")->field("SIC")->raw(), std::uint64_t(2));
    QVERIFY(b.rest.empty());
    // A bit string that does not start on an octet is refused.
    auto odd = a.rest;
    odd.bit_off += 1;
    odd.bit_len -= 8;
    QCOMPARE(int(parse_record(cat(62), odd).error), int(ParseError::unaligned));
}

void TestAsterixCodec::round_trips() {
    // Quantities through the encoder and back, at the LSB.
    struct Case {
        int c;
        const char* item;
        const char* sub;
        double value;
    } cases[] = {
        {62, "105", "LAT", 41.015137}, {62, "105", "LON", -28.979530}, {62, "185", "VX", -123.25},
        {62, "136", "", 350.0},        {62, "130", "", -1500.0},       {21, "131", "LAT", -33.9},
        {21, "160", "TA", 359.99},     {48, "040", "RHO", 255.5},      {48, "090", "FL", -12.0},
    };
    for (const auto& k : cases) {
        const Variation* item = cat(k.c).item(k.item);
        const Variation* el = *k.sub ? item->sub(k.sub)->var : item;
        auto raw = quantity_to_raw(*el, k.value);
        QVERIFY2(raw, k.item);
        RecordBuilder b(cat(k.c));
        QVERIFY(b.put_fields(k.item, {{*k.sub ? k.sub : k.item, *raw}}));
        auto r = parse(k.c, b.bytes());
        QVERIFY2(r.ok(), k.item);
        auto it = r.record.item(k.item);
        auto got = *k.sub ? it->field(k.sub)->quantity() : it->quantity();
        QVERIFY2(got && std::fabs(*got - k.value) <= el->lsb / 2 + 1e-12, k.item);
    }
    // Repetitive with FX from copies: the FX bits are the encoder's.
    const Variation* i030 = cat(48).item("030");
    auto rep = encode_repetitive(*i030, {*encode_fixed(*i030->inner, {{"", 5}}), *encode_fixed(*i030->inner, {{"", 7}})});
    QCOMPARE(*rep, (Bytes{0x0B, 0x0E}));
    // Extended with a late sub-item gets every extent up to it.
    auto ext = encode_extended(*cat(62).item("080"), {{"ADS", 1}});
    QCOMPARE(*ext, (Bytes{0x01, 0x01, 0x01, 0x08}));
    // Datablock framing.
    auto block = make_datablock(62, std::vector<Bytes>{{0x80, 0x19, 0x01}});
    QCOMPARE(block, (Bytes{62, 0x00, 0x06, 0x80, 0x19, 0x01}));
}

void TestAsterixCodec::encoder_refuses_what_does_not_fit() {
    const Variation* fl = cat(62).item("136");
    QVERIFY(quantity_to_raw(*fl, 8191.75));
    QVERIFY(!quantity_to_raw(*fl, 8192.0));
    QVERIFY(!quantity_to_raw(*fl, std::nan("")));
    const Variation* rho = cat(48).item("040")->sub("RHO")->var;
    QVERIFY(!quantity_to_raw(*rho, -1.0));   // unsigned
    QVERIFY(!encode_fixed(*cat(62).item("010"), {{"SAC", 256}}));
    QVERIFY(!encode_extended(*cat(62).item("080"), {{"NOPE", 1}}));
    QVERIFY(!encode_compound(*cat(62).item("380"), {{"NOPE", {1}}}));
    RecordBuilder b(cat(62));
    QVERIFY(!b.put("999", {1}));
    QVERIFY(encode_explicit(Bytes(255, 0)).empty());
}

void TestAsterixCodec::layout_faults_are_named() {
    std::string err;
    QVERIFY(!Catalogue::parse_layout("asterix 001 \"x\"\nedition 1.0\nitems\n    010 \"a\"\n        element 7\n"
                                     "            raw\nuap\n    010\n",
                                     &err));
    QVERIFY2(err.find("whole octets") != std::string::npos, err.c_str());
    QVERIFY(!Catalogue::parse_layout("asterix 001 \"x\"\nitems\n    010 \"a\"\n        element 8\n"
                                     "            raw\nuap\n    020\n",
                                     &err));
    QVERIFY2(err.find("020") != std::string::npos && err.find("line 7") != std::string::npos, err.c_str());
}

QTEST_GUILESS_MAIN(TestAsterixCodec)
#include "test_asterix_codec.moc"

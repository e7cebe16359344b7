/*
 * Tests the record pickle format: byte-exact encodings that pin version 1, bit-exact round trips
 * of edge values, the sizes of short decimal floats, and the exact reason strings for refused data
 * and unwritable fields. Decoded records are compared field by field through their description,
 * and round_trip keeps the encoded bytes alive because decoded texts point into them.
 */
#include "core/record_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace morva {
namespace {

using namespace std::string_literals;

// Comparing by bits lets a NaN payload equal itself and tells 0.0 from -0.0.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Field by field, floats by their bits and instants as UtcInstant.
template <typename Fields>
void expect_same(const Fields& a, const Fields& b) {
  std::apply(
      [&](const auto&... field) {
        auto same = [&](const auto& f) {
          const auto& x = a.*(f.member);
          const auto& y = b.*(f.member);
          using T = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<T, double>) {
            EXPECT_EQ(bits(x), bits(y)) << f.name;
          } else if constexpr (std::is_same_v<T, InstantValue>) {
            // std::get throws on a UnixTime, so expected records must hold UtcInstant values, as
            // decoding gives.
            EXPECT_EQ(std::get<UtcInstant>(x), std::get<UtcInstant>(y)) << f.name;
          } else {
            EXPECT_EQ(x, y) << f.name;
          }
        };
        (same(field), ...);
      },
      RecordDescription<Fields>::fields);
}

// The decoded texts are views of the data, which `data` keeps.
template <typename Fields>
Fields round_trip(const Fields& fields, std::string& data) {
  // value() throws on a refusal, so only encodable fields may come here.
  data = encode_record(fields).value();
  auto decoded = decode_record<Fields>(data);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().reason);
  // A failed decode has been reported above; the default record lets the caller's comparison still
  // run.
  return decoded.value_or(Fields{});
}

// A quiet NaN whose payload is 1, kept only by the raw eight-byte float form.
const double kPayloadNan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});

TEST(RecordCodecTest, TheFormatIsPinned) {
  // Any change here breaks every pickle kept on disk.
  const PositionFields position{TradeKind::Future, "BTC", TradeSide::Short, 1.5, 37010.53, -20};
  // Traced: version 1, kind 1, length 3 and BTC, side 1; 1.5 is tag 0x3F (e = -1) with m = 15;
  // 37010.53 is tag 0x3E (e = -2) with m = 3701053, the varint BD F2 E1 01; leverage -20 zigzags
  // to 39.
  EXPECT_EQ(encode_record(position).value(),
            "\x01\x01\x03" "BTC" "\x01\x3F\x0F\x3E\xBD\xF2\xE1\x01\x27"s);

  const OrderFields order{"o-1",     TradeKind::Spot, TradeType::Market, TradeSide::Long, "ETH",
                          OrderStatus::Filled, 2.0, 0.1, 0.0, -0.0, kPayloadNan,
                          UtcInstant{{2024, 1, 2}, 11045, 120000000}};
  // -0.0 gets tag 0xC0, the sign bit 0x80 plus 64; the NaN is tag 0xFF then its bytes low first.
  // The instant is 1704164645 Unix seconds, zigzagged to 3408329290, and its 120 ms give the
  // fraction code 120 × 4 + 1 = 481, the varint E1 03.
  EXPECT_EQ(encode_record(order).value(),
            "\x01\x03o-1\x00\x01\x00\x03" "ETH" "\x03"
            "\x40\x02\x3F\x01\x40\x00\xC0\x00"
            "\xFF\x01\x00\x00\x00\x00\x00\xF8\x7F"
            "\xCA\xF4\x9B\xD9\x0C\xE1\x03"s);
}

TEST(RecordCodecTest, EdgeValuesRoundTripExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A fraction above one second at second 86399 is a leap second.
  const UtcInstant leap{{2016, 12, 31}, 86399, 1999999999};
  const UtcInstant first{{kMinInstantYear, 1, 1}, 0, 0};
  const UtcInstant last{{kMaxInstantYear, 12, 31}, 86399, 999999999};
  const UtcInstant before_epoch{{1969, 12, 31}, 86399, 1000};

  const CandleFields candles[] = {
      {TradeKind::Spot, "", CandleInterval::Min1, first, last, 0.0, -0.0, kInf, -kInf,
       kPayloadNan, -kPayloadNan, std::numeric_limits<std::int64_t>::min()},
      {TradeKind::Future, "ETH-永续", CandleInterval::Day1, leap, before_epoch,
       std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
       std::numeric_limits<double>::min(), 123456789012345678.0, 1e-300, 37010.53,
       std::numeric_limits<std::int64_t>::max()},
      {TradeKind::Spot, "x", CandleInterval::Hour1, UnixTime{1700000000, 123456789},
       UnixTime{-1, 999000000}, 0.1, 1e22, 1e23, 5e-324, 9007199254740993.0, -2.5, 0},
  };
  for (const CandleFields& candle : candles) {
    CandleFields expected = candle;
    // Decoding yields UtcInstant, so UnixTime values in the expected copy go through from_unix
    // first.
    for (InstantValue* instant : {&expected.open_time, &expected.close_time}) {
      if (const auto* unix_time = std::get_if<UnixTime>(instant)) {
        *instant = *UtcInstant::from_unix(unix_time->seconds, unix_time->nanoseconds);
      }
    }
    std::string data;
    expect_same(round_trip(candle, data), expected);
  }

  for (std::int32_t leverage : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                std::numeric_limits<std::int32_t>::max()}) {
    const PositionFields position{TradeKind::Spot, "BTC", TradeSide::Long, 1.0, 2.0, leverage};
    std::string data;
    expect_same(round_trip(position, data), position);
  }
  const PairFields pair{TradeKind::Future, "BTCUSDT", "比特币", "USDT", 0.001, 0.01, 5.0};
  std::string data;
  expect_same(round_trip(pair, data), pair);
}

TEST(RecordCodecTest, EveryDoubleComesBackBitForBit) {
  // Random bit patterns cover every exponent, NaN payloads and subnormals;
  // random short decimals cover the decimal form.
  std::mt19937_64 random(20261216);
  // Whole cents up to 100000.00 have short decimal forms; the fixed seed makes every run draw the
  // same values.
  std::uniform_int_distribution<int> cents(0, 10000000);
  for (int i = 0; i < 200000; ++i) {
    const double pattern = std::bit_cast<double>(random());
    const double price = cents(random) / 100.0;
    const PositionFields position{TradeKind::Spot, "", TradeSide::Long, pattern, price, 0};
    std::string data;
    const PositionFields back = round_trip(position, data);
    ASSERT_EQ(bits(back.volume), bits(pattern));
    ASSERT_EQ(bits(back.price), bits(price)) << price;
  }
}

TEST(RecordCodecTest, ShortDecimalsTakeFewBytes) {
  // version, kind, empty code, side, two floats, leverage
  auto size = [](double value) {
    // Seven bytes are fixed: version, kind, code length 0, side, price 0.0 as tag and m, leverage
    // 0; the rest is the volume.
    return encode_record(PositionFields{TradeKind::Spot, "", TradeSide::Long, value, 0.0, 0})
               ->size() - 7;
  };
  EXPECT_EQ(size(0.0), 2u);
  EXPECT_EQ(size(1.5), 2u);
  EXPECT_EQ(size(37010.53), 5u);
  EXPECT_EQ(size(0.1 + 0.2), 9u);  // 17 significant digits: raw
  EXPECT_EQ(size(std::nan("")), 9u);
}

TEST(RecordCodecTest, InvalidDataIsRefusedWithItsReason) {
  // Offsets in this candle: interval at 6, open_time's seconds as a five-byte varint at 7 to 11,
  // its fraction code at 12, close_time from 13; the cases splice there.
  const std::string candle = encode_record(CandleFields{
      TradeKind::Spot, "BTC", CandleInterval::Min1, UtcInstant{{2024, 1, 2}, 0, 0},
      UtcInstant{{2024, 1, 2}, 59, 999000000}, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 7}).value();
  struct Case {
    std::string data;
    std::string reason;
  };
  // FE, eight FF and 01 make 2^64 - 2, which zigzags to INT64_MAX seconds; A1 1F is fraction code
  // 4001, that is 1000 ms, valid only in second 59; code 4 has unit 0 but a nonzero fraction.
  const Case cases[] = {
      {"", "the data is empty"},
      {"\x02" + candle.substr(1), "format version 2 is not 1, the version this morva reads"},
      {candle.substr(0, 1), "kind: it is cut short or malformed"},
      {candle.substr(0, 4), "code: it is cut short or malformed"},
      {candle.substr(0, candle.size() - 1), "trades: it is cut short or malformed"},
      {candle + "\x00"s, "1 bytes follow the last field"},
      {"\x01\x02" + candle.substr(2), "kind: 2 is no TradeKind value"},
      {"\x01\x00\x03\xFF\xFE\xFD"s + candle.substr(6), "code: the text is not valid UTF-8"},
      {candle.substr(0, 6) + "\x05" + candle.substr(7), "interval: 5 is no CandleInterval value"},
      // open_time: seconds far beyond the range, then the fraction code 0.
      {candle.substr(0, 7) + "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x00"s + candle.substr(13),
       "open_time: the instant lies outside the UtcInstant range"},
      // open_time: an eleven-byte varint.
      {candle.substr(0, 7) + std::string(10, '\xFF') + "\x01", "open_time: it is cut short or malformed"},
      // open_time at 00:00:00 with a leap second's fraction, 1000 ms.
      {candle.substr(0, 12) + "\xA1\x1F" + candle.substr(13),
       "open_time: the instant lies outside the UtcInstant range"},
      // open_time with the fraction code 4: unit 0 but not 0.
      {candle.substr(0, 12) + "\x04" + candle.substr(13), "open_time: the fraction code is invalid"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_record<CandleFields>(c.data);
    ASSERT_FALSE(decoded) << c.reason;
    EXPECT_EQ(decoded.error().reason, c.reason);
  }

  // Kind, empty code and side are 0, the volume is the given tag with m = 0, price is 0.0, and the
  // leverage varint comes last.
  auto position = [](std::string leverage_varint, std::string float_tag = "\x40"s) {
    return "\x01\x00\x00\x00"s + float_tag + "\x00\x40\x00"s + leverage_varint;
  };
  // FE FF FF FF 0F is 4294967294, which zigzags to 2147483647.
  EXPECT_TRUE(decode_record<PositionFields>(position("\xFE\xFF\xFF\xFF\x0F")));  // INT32_MAX
  // 80 80 80 80 10 is 2^32, zigzagging to 2147483648, one past the limit.
  EXPECT_EQ(decode_record<PositionFields>(position("\x80\x80\x80\x80\x10")).error().reason,
            "leverage: 2147483648 is outside the signed 32-bit range");
  // Tag 0x7F would mean e = 63, past the largest exponent 62.
  EXPECT_EQ(decode_record<PositionFields>(position("\x00"s, "\x7F"s)).error().reason,
            "volume: the float's tag is invalid");
}

TEST(RecordCodecTest, FieldsNoRecordMayHoldAreNotWritten) {
  // What memory filled by hand may hold: zeros are no date, and bytes or
  // values that no morva call stores. None may be written as data that reads
  // back as something else.
  CandleFields candle{TradeKind::Spot, "BTC", CandleInterval::Min1,
                      UtcInstant{{2024, 1, 2}, 0, 0}, UtcInstant{{2024, 1, 2}, 59, 0},
                      1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 7};
  // The base candle must encode, so each refusal below comes from its single change.
  ASSERT_TRUE(encode_record(candle));
  struct Case {
    CandleFields fields;
    std::string reason;
  };
  auto with = [&](auto change) {
    CandleFields changed = candle;
    change(changed);
    return changed;
  };
  // An all-zero UtcInstant, second 86400, a one-second fraction outside second 59, Unix seconds
  // out of range, a nanosecond count of one second, enum values no member has, and a surrogate's
  // bytes.
  const Case cases[] = {
      {with([](CandleFields& c) { c.open_time = UtcInstant{}; }), "open_time holds no valid instant"},
      {with([](CandleFields& c) { c.close_time = UtcInstant{{2024, 1, 2}, 86400, 0}; }),
       "close_time holds no valid instant"},
      {with([](CandleFields& c) { c.close_time = UtcInstant{{2024, 1, 2}, 58, 1000000000}; }),
       "close_time holds no valid instant"},
      {with([](CandleFields& c) { c.open_time = UnixTime{INT64_MAX, 0}; }),
       "open_time holds no valid instant"},
      {with([](CandleFields& c) { c.open_time = UnixTime{0, 1000000000}; }),
       "open_time holds no valid instant"},
      {with([](CandleFields& c) { c.kind = static_cast<TradeKind>(2); }),
       "kind holds 2, which is no member's value"},
      {with([](CandleFields& c) { c.interval = static_cast<CandleInterval>(255); }),
       "interval holds 255, which is no member's value"},
      {with([](CandleFields& c) { c.code = "\xED\xA0\x80"; }),
       "code holds text that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto written = encode_record(c.fields);
    ASSERT_FALSE(written) << c.reason;
    EXPECT_EQ(written.error().reason, c.reason);
  }
}

}  // namespace
}  // namespace morva

import { describe, expect, it } from "vitest";
import {
  escapeHtml,
  formatBytes,
  formatDate,
  formatMultiplier,
  formatPercent,
  formatRate,
  formatSeconds,
  messageLang,
  normaliseIdentity,
  splitDisplayName,
} from "@page/core/format";

describe("formatBytes", () => {
  it.each([
    [-10, "0 B"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    // The unit is chosen before rounding.
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    // Exact halves go up: 1.05 MB and 1.25 GB.
    [1101004.8, "1.1 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [1024 ** 4, "1.0 TB"],
    [1024 ** 5, "1024.0 TB"],
    [Number.NaN, "0 B"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatRate", () => {
  it.each([
    [0, "0 B/s"],
    [-5, "0 B/s"],
    [2048, "2 KB/s"],
    [3 * 1048576, "3.0 MB/s"],
  ])("%s bytes per second read %s", (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });
});

describe("escapeHtml", () => {
  it.each([
    [`<a href="x">'&'</a>`, "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"],
    ["登录失败：账号或密码错误", "登录失败：账号或密码错误"],
    [undefined, ""],
    [null, ""],
    [42, "42"],
  ])("%s", (value, text) => {
    expect(escapeHtml(value)).toBe(text);
  });
});

describe("small formats", () => {
  it.each([
    [10, ""],
    [9, ""],
    [11, "1.1×"],
    [15, "1.5×"],
    [20, "2×"],
    [30, "3×"],
  ])("multiplier of %s tenths reads %j", (tenths, text) => {
    expect(formatMultiplier(tenths)).toBe(text);
  });

  it("percentages carry one decimal", () => {
    expect([formatPercent(100), formatPercent(12.345), formatPercent(0)]).toEqual(["100.0%", "12.3%", "0.0%"]);
  });

  it("dates read day/month/year and the 24-hour clock in local time", () => {
    // The test runs with TZ=UTC.
    expect(formatDate(1_798_891_199)).toBe("02/01/2027, 11:59:59");
  });

  // A time the page cannot show gives no text, never an exception: past the
  // engine's dates the format throws, past 9999 the year has five digits.
  it.each([
    [253_402_300_799, "31/12/9999, 23:59:59"],
    [253_402_300_800, ""],
    [8.64e12, ""],
    [10_000_000_000_000, ""],
    [JSON.parse("18446744073709551615"), ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("the date of %s seconds reads %j", (seconds, text) => {
    expect(formatDate(seconds)).toBe(text);
  });

  it("chart durations are whole seconds rounded down", () => {
    expect([formatSeconds(29.99), formatSeconds(0)]).toEqual(["29 s", "0 s"]);
  });

  it.each([
    ["Osaka, Kansai, Japan", "Osaka", "Kansai, Japan"],
    [" Tokyo ,Japan ", "Tokyo", "Japan"],
    ["Singapore", "Singapore", ""],
  ])("display name %j splits into city and country", (name, city, country) => {
    expect(splitDisplayName(name)).toEqual({ city, country });
  });

  it.each([
    ["name # 0001", "name#0001"],
    ["name\t#0001", "name#0001"],
    ["a # b # c", "a#b # c"],
    ["plain", "plain"],
  ])("re-authentication shows %j as %j", (account, shown) => {
    expect(normaliseIdentity(account)).toBe(shown);
  });

  it.each([
    ["VPN Core 启动超时，请重试", "zh-CN"],
    ["旧连接已保留", "zh-CN"],
    // The native side's few English texts and the page's own stay English.
    ["state lock failed", null],
    ["Retry or change node.", null],
    // Full-width punctuation alone is no Chinese text.
    ["：", null],
    ["", null],
  ])("message %j is in the language %j", (text, lang) => {
    expect(messageLang(text)).toBe(lang);
  });
});

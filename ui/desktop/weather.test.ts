import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { deadAddress, startFakeHttp, type FakeHttp } from "../test/fakeHttp";
import {
  CITY_KEY,
  OLD_CITY_KEY,
  cityOfIp,
  dateText,
  fetchWeather,
  greeting,
  loadCity,
  searchCities,
  weatherEndpoints,
  weatherFailureText,
  weatherLook,
  weekdayText,
} from "./weather";

describe("weather codes", () => {
  it.each([
    [0, "☀️", "晴"],
    [1, "⛅", "多云"],
    [3, "⛅", "多云"],
    [45, "🌫", "雾"],
    [48, "🌫", "雾"],
    [51, "🌦", "毛毛雨"],
    [57, "🌦", "毛毛雨"],
    [61, "🌧", "雨"],
    [67, "🌧", "雨"],
    [71, "❄️", "雪"],
    [77, "❄️", "雪"],
    [78, "🌤", "—"],
    [79, "🌤", "—"],
    [80, "🌧", "雨"],
    [82, "🌧", "雨"],
    [83, "🌤", "—"],
    [84, "🌤", "—"],
    [85, "❄️", "雪"],
    [86, "❄️", "雪"],
    [87, "🌤", "—"],
    [94, "🌤", "—"],
    [95, "⛈", "雷暴"],
    [96, "⛈", "雷暴"],
  ])("%i -> %s %s", (code, icon, label) => expect(weatherLook(code)).toEqual({ icon, label }));
});

describe("clock texts", () => {
  it.each([
    [0, "夜深了"],
    [4, "夜深了"],
    [5, "早上好"],
    [10, "早上好"],
    [11, "中午好"],
    [13, "中午好"],
    [14, "下午好"],
    [17, "下午好"],
    [18, "晚上好"],
    [23, "晚上好"],
  ])("hour %i greets %s", (hour, text) => expect(greeting(hour)).toBe(text));

  it("writes the date without leading zeros and the weekday", () => {
    const d = new Date(2024, 0, 7, 9, 5);
    expect(dateText(d)).toBe("1 月 7 日");
    expect(weekdayText(d)).toBe("周日");
    expect(weekdayText(new Date(2024, 0, 13))).toBe("周六");
  });
});

describe("stored city", () => {
  it.each([
    [null, null, { name: "Shanghai", latitude: 31.2304, longitude: 121.4737, country: "China" }],
    [null, "Hangzhou", { name: "Hangzhou", latitude: 31.2304, longitude: 121.4737, country: "China" }],
    ["{not json", "Old", { name: "Old", latitude: 31.2304, longitude: 121.4737, country: "China" }],
    ['{"name":"东京","latitude":35.6,"longitude":139.7}', "Old", { name: "东京", latitude: 35.6, longitude: 139.7 }],
    ['{"name":"无坐标"}', null, { name: "无坐标" }],
  ])("v2 %j, older %j", (v2, old, city) => {
    if (v2 !== null) window.localStorage.setItem(CITY_KEY, v2);
    if (old !== null) window.localStorage.setItem(OLD_CITY_KEY, old);
    expect(loadCity()).toEqual(city);
  });

  it.each([
    [{ latitude: 1, longitude: 2, city: "X", region: "R", country_name: "C" }, { name: "X", latitude: 1, longitude: 2, admin1: "R", country: "C" }],
    [{ latitude: 1, longitude: 2, city: "" }, null],
    [{ latitude: 0, longitude: 2, city: "X" }, null],
    [{ latitude: 1, city: "X" }, null],
  ])("IP answer %o", (ip, city) => expect(cityOfIp(ip)).toEqual(city));
});

describe("forecast and geocoding requests", () => {
  let http: FakeHttp;
  beforeAll(async () => {
    http = await startFakeHttp();
  });
  afterAll(() => http.close());
  beforeEach(() => {
    http.requests.length = 0;
    http.routes.clear();
    weatherEndpoints.forecast = http.base;
    weatherEndpoints.geocoding = http.base;
  });

  const shanghai = { name: "Shanghai", latitude: 31.2304, longitude: 121.4737 };

  it("asks for the current temperature and code of the coordinates", async () => {
    http.routes.set("/v1/forecast", () => ({ body: { current: { temperature_2m: 21.5, weather_code: 3 } } }));
    expect(await fetchWeather(shanghai)).toEqual({ temperature: 21.5, code: 3 });
    const q = http.requests[0].searchParams;
    expect([q.get("latitude"), q.get("longitude"), q.get("current"), q.get("timezone")]).toEqual([
      "31.2304",
      "121.4737",
      "temperature_2m,weather_code",
      "auto",
    ]);
  });

  it.each([
    [{ status: 500, raw: "oops" }, "open-meteo 返回 HTTP 500"],
    [{ body: { current: { temperature_2m: "21" } } }, "open-meteo 返回里没有当前气温"],
    [{ body: {} }, "open-meteo 返回里没有当前气温"],
  ])("a reply %o fails with %s", async (reply, text) => {
    http.routes.set("/v1/forecast", () => reply);
    await expect(fetchWeather(shanghai).catch(weatherFailureText)).resolves.toBe(text);
  });

  it("no connection at all names the service and the network", async () => {
    weatherEndpoints.forecast = await deadAddress();
    const text = await fetchWeather(shanghai).then(
      () => "",
      (e) => weatherFailureText(e),
    );
    expect(text).toMatch(/^连不上 open-meteo\(.+\)· 海外服务,国内网络可能访问不到$/);
  });

  it("searches six results in Chinese and reads a missing list as none", async () => {
    http.routes.set("/v1/search", (u) =>
      u.searchParams.get("name") === "北京"
        ? { body: { results: [{ name: "北京", latitude: 39.9, longitude: 116.4, admin1: "北京市", country: "中国", id: 7 }] } }
        : { body: { generationtime_ms: 0.1 } },
    );
    expect(await searchCities("北京")).toEqual([
      { name: "北京", latitude: 39.9, longitude: 116.4, admin1: "北京市", country: "中国" },
    ]);
    expect(http.requests[0].search).toBe("?name=%E5%8C%97%E4%BA%AC&count=6&language=zh");
    expect(await searchCities("nowhere")).toEqual([]);
  });
});

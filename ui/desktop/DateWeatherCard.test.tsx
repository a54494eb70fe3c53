import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeHttp, type FakeHttp, type Reply } from "../test/fakeHttp";
import { DateWeatherCard } from "./DateWeatherCard";
import { CITY_KEY, IP_SERVICE_NAME, weatherEndpoints } from "./weather";

let http: FakeHttp;
let forecast: Reply;

beforeAll(async () => {
  http = await startFakeHttp();
});
afterAll(() => http.close());

beforeEach(() => {
  http.requests.length = 0;
  http.routes.clear();
  forecast = { body: { current: { temperature_2m: 21.5, weather_code: 45 } } };
  http.routes.set("/v1/forecast", () => forecast);
  Object.assign(weatherEndpoints, { forecast: http.base, geocoding: http.base, ipLocation: http.base });
});

const line = () => screen.getByTestId("weather-line").textContent;
const forecasts = () => http.requests.filter((u) => u.pathname === "/v1/forecast");
const searches = () => http.requests.filter((u) => u.pathname === "/v1/search");

async function renderCard() {
  render(<DateWeatherCard />);
  await waitFor(() => expect(forecasts().length).toBeGreaterThan(0));
}

describe("date-and-weather card", () => {
  it("first start shows Shanghai's weather and does not highlight the 上海 preset", async () => {
    await renderCard();
    expect(screen.getByTitle("改城市").textContent).toBe("📍 Shanghai");
    await waitFor(() => expect(line()).toBe("🌫22°雾"));
    const q = forecasts()[0].searchParams;
    expect([q.get("latitude"), q.get("longitude")]).toEqual(["31.2304", "121.4737"]);
    fireEvent.click(screen.getByTitle("改城市"));
    expect(screen.getByText("上海").hasAttribute("data-current")).toBe(false);
    expect(screen.getByText("📍 自动定位")).toBeTruthy();
    expect(screen.getByText(`基于 IP(${IP_SERVICE_NAME} · 免费)`)).toBeTruthy();
  });

  it("an error before any temperature shows only the failure", async () => {
    forecast = { status: 503, raw: "" };
    await renderCard();
    await waitFor(() => expect(line()).toBe("天气读不到 · open-meteo 返回 HTTP 503"));
  });

  it("a failed refresh after a success keeps the temperature and adds 刷新失败", async () => {
    await renderCard();
    await waitFor(() => expect(line()).toBe("🌫22°雾"));
    forecast = { body: { current: {} } };
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(line()).toBe("🌫22°雾刷新失败"));
    expect(screen.getByText("刷新失败").getAttribute("title")).toBe("open-meteo 返回里没有当前气温");
  });

  it("choosing the city already shown clears the weather and fetches it again", async () => {
    window.localStorage.setItem(CITY_KEY, JSON.stringify({ name: "上海", latitude: 31.2304, longitude: 121.4737 }));
    await renderCard();
    await waitFor(() => expect(line()).toBe("🌫22°雾"));
    forecast = { body: { current: { temperature_2m: -3.4, weather_code: 96 } } };
    fireEvent.click(screen.getByTitle("改城市"));
    const chip = screen.getByText("上海");
    expect(chip.hasAttribute("data-current")).toBe(true);
    fireEvent.click(chip);
    expect(line()).toBe("⏳—…");
    await waitFor(() => expect(line()).toBe("⛈-3°雷暴"));
    expect(forecasts()).toHaveLength(2);
    expect(screen.queryByText("📍 自动定位")).toBeNull();
  });

  it("typing and clearing within 250 ms sends no search and shows no indicator", async () => {
    await renderCard();
    // The pause before a search runs on the test's clock; a search that
    // started would call fetch at once.
    const fetched = vi.spyOn(globalThis, "fetch");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(screen.getByTitle("改城市"));
    const input = screen.getByPlaceholderText("搜城市 e.g. 北京 / Tokyo");
    fireEvent.change(input, { target: { value: "Tok" } });
    expect(screen.getByText("搜索中…")).toBeTruthy();
    fireEvent.change(input, { target: { value: "  " } });
    expect(screen.queryByText("搜索中…")).toBeNull();
    act(() => vi.advanceTimersByTime(1000));
    expect(fetched.mock.calls.map(([url]) => String(url)).filter((u) => u.includes("/v1/search"))).toEqual([]);
    expect(screen.getByText("北京")).toBeTruthy();
  });

  it("finds cities after the pause and picks one", async () => {
    http.routes.set("/v1/search", () => ({
      body: { results: [{ name: "东京", latitude: 35.6895, longitude: 139.6917, admin1: "东京都", country: "日本" }] },
    }));
    await renderCard();
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.change(screen.getByPlaceholderText("搜城市 e.g. 北京 / Tokyo"), { target: { value: " Tokyo " } });
    await waitFor(() => expect(screen.getByText("东京都 · 日本")).toBeTruthy());
    expect(searches()).toHaveLength(1);
    expect(searches()[0].searchParams.get("name")).toBe("Tokyo");
    expect(screen.queryByText("北京")).toBeNull();
    fireEvent.click(screen.getByText("东京"));
    expect(screen.getByTitle("改城市").textContent).toBe("📍 东京");
    expect(JSON.parse(window.localStorage.getItem(CITY_KEY)!)).toMatchObject({ name: "东京", latitude: 35.6895 });
    await waitFor(() => expect(forecasts().at(-1)!.searchParams.get("latitude")).toBe("35.6895"));
  });

  it.each([
    [{ status: 502, raw: "" }, "搜索失败 · open-meteo 返回 HTTP 502(下面常用城市不用联网)", true],
    [{ body: { results: [] } }, "无结果", false],
  ])("a search answered %o shows %s", async (reply, text, presets) => {
    http.routes.set("/v1/search", () => reply);
    await renderCard();
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.change(screen.getByPlaceholderText("搜城市 e.g. 北京 / Tokyo"), { target: { value: "zz" } });
    await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
    expect(!!screen.queryByText("北京")).toBe(presets);
  });

  it("an IP answer without a city alerts and keeps the city", async () => {
    http.routes.set("/json/", () => ({ body: { latitude: 1, longitude: 2, city: "" } }));
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    await renderCard();
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.click(screen.getByText("📍 自动定位"));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("IP 定位失败 — 接口返回不完整"));
    expect(screen.getByTitle("改城市").textContent).toBe("📍 Shanghai");
  });

  it("an IP answer with a city chooses it; a broken answer alerts the failure", async () => {
    http.routes.set("/json/", () => ({
      body: { latitude: 30.27, longitude: 120.15, city: "Hangzhou", region: "Zhejiang", country_name: "China" },
    }));
    await renderCard();
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.click(screen.getByText("📍 自动定位"));
    await waitFor(() => expect(screen.getByTitle("改城市").textContent).toBe("📍 Hangzhou"));
    expect(JSON.parse(window.localStorage.getItem(CITY_KEY)!)).toEqual({
      name: "Hangzhou",
      latitude: 30.27,
      longitude: 120.15,
      admin1: "Zhejiang",
      country: "China",
    });
    http.routes.set("/json/", () => ({ raw: "<html>" }));
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.click(screen.getByText("📍 自动定位"));
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0][0]).toMatch(/^IP 定位失败:SyntaxError/);
  });

  it("a stored city without coordinates shows the service's failure", async () => {
    window.localStorage.setItem(CITY_KEY, JSON.stringify({ name: "Nowhere" }));
    http.routes.set("/v1/forecast", (u) =>
      u.searchParams.get("latitude") === "undefined" ? { status: 400, raw: "" } : forecast,
    );
    await renderCard();
    await waitFor(() => expect(line()).toBe("天气读不到 · open-meteo 返回 HTTP 400"));
  });

  it("a click outside the picker closes it", async () => {
    await renderCard();
    fireEvent.click(screen.getByTitle("改城市"));
    fireEvent.click(screen.getByRole("dialog", { name: "改城市" }));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByTestId("city-picker-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

// The date-and-weather card talks to public services straight from the page.
// Their addresses live here only (as the host hands them over), so tests can
// point them at a local fake.
import { outsideBase } from "../kit/bridge";

export const weatherEndpoints = {
  forecast: outsideBase("OPEN_METEO", "https://api.open-meteo.com"),
  geocoding: outsideBase("OPEN_METEO_GEOCODING", "https://geocoding-api.open-meteo.com"),
  ipLocation: outsideBase("IP_LOCATION", "https://ipapi.co"),
};

/** The IP service's name as the picker's caption shows it. */
export const IP_SERVICE_NAME = "ipapi.co";

export interface City {
  name: string;
  latitude: number;
  longitude: number;
  admin1?: string;
  country?: string;
}

export const CITY_KEY = "veskos-city-v2";
export const OLD_CITY_KEY = "veskos-city";

export const PRESET_CITIES: City[] = [
  { name: "北京", latitude: 39.9042, longitude: 116.4074, country: "中国" },
  { name: "上海", latitude: 31.2304, longitude: 121.4737, country: "中国" },
  { name: "广州", latitude: 23.1291, longitude: 113.2644, admin1: "广东", country: "中国" },
  { name: "深圳", latitude: 22.5431, longitude: 114.0579, admin1: "广东", country: "中国" },
  { name: "杭州", latitude: 30.2741, longitude: 120.1551, admin1: "浙江", country: "中国" },
  { name: "成都", latitude: 30.5728, longitude: 104.0668, admin1: "四川", country: "中国" },
  { name: "南京", latitude: 32.0603, longitude: 118.7969, admin1: "江苏", country: "中国" },
  { name: "武汉", latitude: 30.5928, longitude: 114.3055, admin1: "湖北", country: "中国" },
  { name: "西安", latitude: 34.3416, longitude: 108.9398, admin1: "陕西", country: "中国" },
  { name: "重庆", latitude: 29.563, longitude: 106.5516, country: "中国" },
  { name: "香港", latitude: 22.3193, longitude: 114.1694, country: "中国" },
  { name: "台北", latitude: 25.033, longitude: 121.5654, country: "中国" },
];

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function loadCity(): City {
  const ls = storage();
  try {
    const raw = ls?.getItem(CITY_KEY);
    if (raw != null) {
      const parsed: unknown = JSON.parse(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as City;
    }
  } catch {
    // An unreadable record falls back to the default city.
  }
  let oldName: string | null = null;
  try {
    oldName = ls?.getItem(OLD_CITY_KEY) ?? null;
  } catch {
    oldName = null;
  }
  return { name: oldName ?? "Shanghai", latitude: 31.2304, longitude: 121.4737, country: "China" };
}

export function saveCity(city: City): void {
  try {
    storage()?.setItem(CITY_KEY, JSON.stringify(city));
  } catch {
    // The choice still holds for this page.
  }
}

/** Raised when the request never got an answer (no connection at all). */
export class NetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NetworkError";
  }
}

export function isAbort(e: unknown): boolean {
  return !!e && typeof e === "object" && (e as { name?: unknown }).name === "AbortError";
}

async function get(url: string, signal?: AbortSignal): Promise<Response> {
  try {
    return await fetch(url, { signal });
  } catch (e) {
    if (isAbort(e)) throw e;
    throw new NetworkError(e instanceof Error ? e.message : String(e));
  }
}

/** The text the card shows for a failed forecast or search. */
export function weatherFailureText(e: unknown): string {
  if (e instanceof NetworkError) return "连不上 open-meteo(" + e.message + ")· 海外服务,国内网络可能访问不到";
  return e instanceof Error ? e.message : String(e);
}

export interface Weather {
  temperature: number;
  code: number | undefined;
}

export async function fetchWeather(city: City, signal?: AbortSignal): Promise<Weather> {
  const url =
    `${weatherEndpoints.forecast}/v1/forecast?latitude=${city.latitude}&longitude=${city.longitude}` +
    `&current=temperature_2m,weather_code&timezone=auto`;
  const res = await get(url, signal);
  if (!res.ok) throw new Error("open-meteo 返回 HTTP " + res.status);
  const body = (await res.json()) as { current?: { temperature_2m?: unknown; weather_code?: unknown } } | null;
  const t = body?.current?.temperature_2m;
  if (typeof t !== "number") throw new Error("open-meteo 返回里没有当前气温");
  const code = body?.current?.weather_code;
  return { temperature: t, code: typeof code === "number" ? code : undefined };
}

export async function searchCities(query: string, signal?: AbortSignal): Promise<City[]> {
  const url = `${weatherEndpoints.geocoding}/v1/search?name=${encodeURIComponent(query)}&count=6&language=zh`;
  const res = await get(url, signal);
  if (!res.ok) throw new Error("open-meteo 返回 HTTP " + res.status);
  const body = (await res.json()) as { results?: City[] } | null;
  return (body?.results ?? []).map((r) => ({
    name: r.name,
    latitude: r.latitude,
    longitude: r.longitude,
    admin1: r.admin1,
    country: r.country,
  }));
}

export interface IpLocation {
  latitude?: number;
  longitude?: number;
  city?: string;
  region?: string;
  country_name?: string;
}

export async function locateByIp(): Promise<IpLocation> {
  const res = await get(`${weatherEndpoints.ipLocation}/json/`);
  return (await res.json()) as IpLocation;
}

/** The city an IP answer names, or null when a needed field is missing, zero or empty. */
export function cityOfIp(ip: IpLocation | null): City | null {
  if (!ip || !ip.latitude || !ip.longitude || !ip.city) return null;
  return { name: ip.city, latitude: ip.latitude, longitude: ip.longitude, admin1: ip.region, country: ip.country_name };
}

export function weatherLook(code: number): { icon: string; label: string } {
  if (code === 0) return { icon: "☀️", label: "晴" };
  if (code <= 3) return { icon: "⛅", label: "多云" };
  if (code <= 48) return { icon: "🌫", label: "雾" };
  if (code <= 57) return { icon: "🌦", label: "毛毛雨" };
  if (code <= 67 || (code >= 80 && code <= 82)) return { icon: "🌧", label: "雨" };
  if (code <= 77 || (code >= 85 && code <= 86)) return { icon: "❄️", label: "雪" };
  if (code >= 95) return { icon: "⛈", label: "雷暴" };
  return { icon: "🌤", label: "—" };
}

export function greeting(hour: number): string {
  if (hour < 5) return "夜深了";
  if (hour < 11) return "早上好";
  if (hour < 14) return "中午好";
  if (hour < 18) return "下午好";
  return "晚上好";
}

const WEEKDAYS = ["周日", "周一", "周二", "周三", "周四", "周五", "周六"];

export function dateText(d: Date): string {
  return `${d.getMonth() + 1} 月 ${d.getDate()} 日`;
}

export function weekdayText(d: Date): string {
  return WEEKDAYS[d.getDay()];
}

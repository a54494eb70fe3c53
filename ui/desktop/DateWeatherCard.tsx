import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { usePoll } from "../kit/usePoll";
import {
  IP_SERVICE_NAME,
  PRESET_CITIES,
  cityOfIp,
  dateText,
  fetchWeather,
  greeting,
  isAbort,
  loadCity,
  locateByIp,
  saveCity,
  searchCities,
  weatherFailureText,
  weatherLook,
  weekdayText,
  type City,
} from "./weather";

const CLOCK_MS = 30_000;
const WEATHER_MS = 1_800_000;
const SEARCH_DELAY_MS = 250;

export function DateWeatherCard() {
  const [now, setNow] = useState(() => new Date());
  const [city, setCity] = useState<City>(loadCity);
  const [temp, setTemp] = useState<number | null>(null);
  const [code, setCode] = useState<number | null>(null);
  const [weatherError, setWeatherError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<City[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [locating, setLocating] = useState(false);
  const [fetchTurn, setFetchTurn] = useState(0);
  const cardRef = useRef<HTMLDivElement>(null);
  const cityRef = useRef(city);
  cityRef.current = city;
  const weatherCtl = useRef<AbortController | null>(null);
  const searchCtl = useRef<AbortController | null>(null);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const locatingRef = useRef(false);

  // The greeting and date follow the local time.
  usePoll(() => setNow(new Date()), CLOCK_MS);

  const refresh = useCallback(() => {
    weatherCtl.current?.abort();
    const ctl = new AbortController();
    weatherCtl.current = ctl;
    fetchWeather(cityRef.current, ctl.signal).then(
      (w) => {
        if (ctl.signal.aborted) return;
        setTemp(w.temperature);
        if (w.code !== undefined) setCode(w.code);
        setWeatherError(null);
      },
      (e) => {
        if (ctl.signal.aborted || isAbort(e)) return;
        setWeatherError(weatherFailureText(e));
      },
    );
  }, []);

  // Shown, every 30 minutes, on focus and on becoming visible.
  usePoll(refresh, WEATHER_MS);

  // New coordinates or a newly chosen city; the first fetch is the poll's.
  const firstCity = useRef(true);
  useEffect(() => {
    if (firstCity.current) {
      firstCity.current = false;
      return;
    }
    refresh();
  }, [city.latitude, city.longitude, fetchTurn, refresh]);

  // Everything pending ends with the card.
  useEffect(
    () => () => {
      weatherCtl.current?.abort();
      searchCtl.current?.abort();
      if (searchTimer.current) clearTimeout(searchTimer.current);
    },
    [],
  );

  const cancelSearch = () => {
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = null;
    searchCtl.current?.abort();
    searchCtl.current = null;
  };

  const onQuery = (text: string) => {
    setQuery(text);
    cancelSearch();
    setSearchError(null);
    const q = text.trim();
    if (q === "") {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      const ctl = new AbortController();
      searchCtl.current = ctl;
      searchCities(q, ctl.signal).then(
        (found) => {
          if (ctl.signal.aborted) return;
          setResults(found);
          setSearching(false);
        },
        (e) => {
          if (ctl.signal.aborted || isAbort(e)) return;
          setResults([]);
          setSearchError(weatherFailureText(e));
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
  };

  const choose = (c: City) => {
    saveCity(c);
    cityRef.current = c;
    setCity(c);
    setTemp(null);
    setCode(null);
    setWeatherError(null);
    setPickerOpen(false);
    cancelSearch();
    setSearching(false);
    setQuery("");
    setResults([]);
    setFetchTurn((n) => n + 1);
  };

  const locate = async () => {
    if (locatingRef.current) return;
    locatingRef.current = true;
    setLocating(true);
    try {
      const found = cityOfIp(await locateByIp());
      if (found) choose(found);
      else window.alert("IP 定位失败 — 接口返回不完整");
    } catch (e) {
      window.alert("IP 定位失败:" + String(e));
    } finally {
      locatingRef.current = false;
      setLocating(false);
    }
  };

  const look = code !== null ? weatherLook(code) : null;
  const trimmed = query.trim();

  return (
    <div ref={cardRef} className="glass-frost flex h-full w-full flex-col justify-between rounded-3xl p-5">
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <div className="text-[12px] font-medium text-ink-soft">{greeting(now.getHours())}</div>
          <div className="text-[30px] font-bold leading-tight tracking-tight text-ink">{dateText(now)}</div>
          <div className="text-[12px] text-ink-soft">{weekdayText(now)}</div>
        </div>
        <button
          type="button"
          title="改城市"
          className="shrink-0 text-[11px] text-ink-muted hover:text-ink"
          onClick={() => setPickerOpen((o) => !o)}
        >
          {"📍 " + city.name}
        </button>
      </div>

      {weatherError !== null && temp === null ? (
        <div className="break-all text-[11px] text-warn" title={weatherError} data-testid="weather-line">
          {"天气读不到 · " + weatherError}
        </div>
      ) : (
        <div className="flex items-center gap-2" data-testid="weather-line">
          <span className="text-[22px] leading-none">{look ? look.icon : "⏳"}</span>
          <span className="text-[22px] font-semibold text-ink">{temp !== null ? `${Math.round(temp)}°` : "—"}</span>
          <span className="text-[12px] text-ink-soft">{look ? look.label : "…"}</span>
          {weatherError !== null && (
            <span className="text-[10px] text-warn" title={weatherError}>
              刷新失败
            </span>
          )}
        </div>
      )}

      {pickerOpen &&
        createPortal(
          <CityPicker
            anchor={cardRef.current?.getBoundingClientRect() ?? null}
            current={city}
            query={query}
            trimmed={trimmed}
            results={results}
            searching={searching}
            searchError={searchError}
            locating={locating}
            onQuery={onQuery}
            onChoose={choose}
            onLocate={locate}
            onClose={() => {
              cancelSearch();
              setSearching(false);
              setPickerOpen(false);
            }}
          />,
          document.body,
        )}
    </div>
  );
}

function CityPicker(props: {
  anchor: DOMRect | null;
  current: City;
  query: string;
  trimmed: string;
  results: City[];
  searching: boolean;
  searchError: string | null;
  locating: boolean;
  onQuery: (q: string) => void;
  onChoose: (c: City) => void;
  onLocate: () => void;
  onClose: () => void;
}) {
  const { anchor, current, query, trimmed, results, searching, searchError, locating } = props;
  const top = (anchor?.top ?? 0) + 48;
  const right = anchor ? window.innerWidth - anchor.right + 16 : 16;
  const showPresets = trimmed === "" || searchError !== null;
  return (
    <>
      <div className="fixed inset-0 z-[80]" data-testid="city-picker-backdrop" onClick={props.onClose} />
      <div
        role="dialog"
        aria-label="改城市"
        className="fixed z-[90] w-[240px] rounded-2xl bg-surface p-2 shadow-soft-lg ring-1 ring-black/10"
        style={{ top, right }}
        onClick={(e) => e.stopPropagation()}
      >
        <input
          autoFocus
          value={query}
          placeholder="搜城市 e.g. 北京 / Tokyo"
          onChange={(e) => props.onQuery(e.target.value)}
          className="w-full rounded-lg bg-canvas px-2.5 py-1.5 text-[13px] text-ink outline-none placeholder:text-ink-muted"
        />
        <div className="mt-2 max-h-[224px] overflow-y-auto">
          {searching ? (
            <div className="px-1 py-1 text-[11px] text-ink-muted">搜索中…</div>
          ) : searchError !== null ? (
            <div className="break-all px-1 py-1 text-[11px] text-warn">
              {"搜索失败 · " + searchError + "(下面常用城市不用联网)"}
            </div>
          ) : trimmed !== "" && results.length === 0 ? (
            <div className="px-1 py-1 text-[11px] text-ink-muted">无结果</div>
          ) : null}
          {showPresets && (
            <div className="flex flex-wrap gap-1 px-1 py-1">
              {PRESET_CITIES.map((c) => {
                const on = c.name === current.name;
                return (
                  <button
                    key={c.name}
                    type="button"
                    data-current={on || undefined}
                    className={`rounded-full px-2 py-0.5 text-[11px] ${on ? "bg-ink text-white" : "bg-surface-dim text-ink-soft hover:bg-pebble"}`}
                    onClick={() => props.onChoose(c)}
                  >
                    {c.name}
                  </button>
                );
              })}
            </div>
          )}
          {results.map((c, i) => (
            <button
              key={`${c.name}-${c.latitude}-${c.longitude}-${i}`}
              type="button"
              className="block w-full rounded-lg px-2 py-1.5 text-left hover:bg-pebble/40"
              onClick={() => props.onChoose(c)}
            >
              <div className="text-[13px] text-ink">{c.name}</div>
              <div className="text-[10px] text-ink-muted">{[c.admin1, c.country].filter(Boolean).join(" · ")}</div>
            </button>
          ))}
        </div>
        <div className="mt-2 border-t border-pebble pt-2">
          <button
            type="button"
            disabled={locating}
            className="block w-full rounded-lg px-2 py-1.5 text-left hover:bg-pebble/40 disabled:opacity-60"
            onClick={props.onLocate}
          >
            <div className="text-[12px] text-ink">{"📍 " + (locating ? "定位中…" : "自动定位")}</div>
            <div className="text-[10px] text-ink-muted">{"基于 IP(" + IP_SERVICE_NAME + " · 免费)"}</div>
          </button>
        </div>
      </div>
    </>
  );
}

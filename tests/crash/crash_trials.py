#!/usr/bin/env python3
"""Kills the headless command tool at random moments of filing and vault
switching, runs the same command again, and checks what a user would rely
on after each step.

Filing (apply_actions with 20 accepts) must leave, after the kill: every JSON
file parsable, no attachment that differs from its source, no screenshot with
two drawer entries or a wrong record, no source bytes lost. After the re-run:
every screenshot filed exactly once (one record, one drawer entry in its
cluster's drawer, one attachment whose bytes equal the source, the source in
the processed folder) and no temporary file left in the vault.

Switching to a new vault (switch_vault, mode "new") must leave, after the kill
as the next start of the tool sees it, and after the re-run: the old state
(old setting, indexes untouched) or the new one (new setting, emptied
indexes, archive holding the old ones); the archive never holds less than
before; the correction log never changes.

The video run (video_inbox_process_native over 12 new links, against a local
fake of the transcription service that records every paid submission and
sits on each for a random moment, and of the model) must leave, after the
kill, a state the status command reads; after the re-run: no link submitted
twice, every link finished with one card, or failed as cut short during its
submission (at most one, never submitted again), and the journal folded in.

    python3 tests/crash/crash_trials.py [--trials N] [--op apply|switch|video|all] [--jobs J]

Exits 1 when any trial broke a rule; the failing homes are kept and named.
"""
import argparse
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid as uuidlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CATEGORIES = {  # cluster -> its drawer, relative to the vault
    "reference": "Knowledge/_对话补录-知识.md",
    "media": "Knowledge/_对话补录-想看想听.md",
    "tool": "_待研究清单.md",
    "portfolio": "Portfolio/_index.md",
    "investing": "Knowledge/_对话补录-投研.md",
}
SHOTS = 20


class Violation(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Violation(what)


def invoke_argv(build, command, args):
    return [str(build / "vesk-invoke"), command, json.dumps(args, ensure_ascii=False)]


def env_for(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    env["XDG_CONFIG_HOME"] = str(home / ".config")
    env["XDG_DATA_HOME"] = str(home / ".local/share")
    return env


def run_to_end(build, home, command, args, env=None):
    r = subprocess.run(invoke_argv(build, command, args), env=env or env_for(home), capture_output=True, text=True,
                       timeout=300)
    return r.returncode, r.stdout, r.stderr


def run_and_kill(build, home, command, args, delay, env=None):
    """Starts the command and kills it after `delay` seconds; answers whether it was killed."""
    p = subprocess.Popen(invoke_argv(build, command, args), env=env or env_for(home), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + delay
    while time.monotonic() < deadline:
        if p.poll() is not None:
            return False
        time.sleep(min(0.0005, max(0.0, deadline - time.monotonic())))
    if p.poll() is not None:
        return False
    p.send_signal(signal.SIGKILL)
    p.wait()
    return True


def all_json_parses(root):
    for path in root.rglob("*.json"):
        if path.is_file():
            try:
                json.loads(path.read_text(encoding="utf-8"))
            except (ValueError, UnicodeDecodeError) as e:
                raise Violation(f"{path} does not parse: {e}")


def write_config(home, **settings):
    data = home / ".veskshots"
    data.mkdir(parents=True, exist_ok=True)
    (data / "config.json").write_text(json.dumps(settings, ensure_ascii=False), encoding="utf-8")


# ---- Filing ------------------------------------------------------------------------------


class Shots:
    """Twenty screenshots with their bytes, clusters, captions and entities."""

    def __init__(self, rnd):
        self.items = []
        for i in range(SHOTS):
            sid = str(uuidlib.UUID(int=rnd.getrandbits(128))).upper()
            size = rnd.choice([30_000, 200_000, 800_000, 2_000_000])
            self.items.append({
                "uuid": sid,
                "bytes": rnd.randbytes(size),
                "category": list(CATEGORIES)[i % len(CATEGORIES)],
                "caption": f"截图 {i} 的描述",
                "entities": [f"实体{i % 3}", f"Thing {i % 4}"] if i % 2 == 0 else [],
            })


def setup_apply(home, shots):
    vault, digest = home / "Vault", home / "digest"
    write_config(home, vault_dir=str(vault), digest_root=str(digest), vault_dialect="obsidian")
    src = home / "shots"
    src.mkdir()
    cache = {}
    actions = []
    for s in shots.items:
        path = src / f"{s['uuid']}.png"
        path.write_bytes(s["bytes"])
        cache[s["uuid"]] = {"uuid": s["uuid"], "category": s["category"], "caption": s["caption"],
                            "entities": s["entities"]}
        actions.append({"uuid": s["uuid"], "path": str(path), "type": "accept", "category": s["category"],
                        "caption": s["caption"], "is_sensitive": False})
    (home / ".veskshots/classifications.json").write_text(json.dumps(cache, ensure_ascii=False), encoding="utf-8")
    return {"actions": actions}


def drawer_entries(vault, name):
    """Drawer notes naming the attachment in a drawer entry (width 240), with counts."""
    found = {}
    for note in vault.rglob("*.md"):
        n = note.read_text(encoding="utf-8").count(f"![[{name}|240]]")
        if n:
            found[str(note.relative_to(vault))] = n
    return found


def check_apply(home, shots, after_rerun):
    vault, data = home / "Vault", home / ".veskshots"
    all_json_parses(home)
    processed = json.loads((data / "processed.json").read_text(encoding="utf-8")) \
        if (data / "processed.json").exists() else {}
    known = {f"{s['uuid']}.png" for s in shots.items}
    attachments = vault / "attachments"
    if attachments.exists():
        for f in attachments.iterdir():
            if after_rerun:
                check(f.name in known, f"stray file in the attachments: {f.name}")
    for s in shots.items:
        name = f"{s['uuid']}.png"
        source = home / "shots" / name
        moved = home / "digest/processed" / name
        attachment = attachments / name
        # No bytes lost or torn: the source lies in one of its two places, whole.
        places = [p for p in (source, moved) if p.exists()]
        check(places, f"{name}: source bytes lost")
        for p in places:
            check(p.read_bytes() == s["bytes"], f"{name}: {p} differs from the source")
        if attachment.exists():
            check(attachment.read_bytes() == s["bytes"], f"{name}: attachment differs from the source")
        entries = drawer_entries(vault, name)
        check(sum(entries.values()) <= 1, f"{name}: drawer entries {entries}")
        rec = processed.get(s["uuid"])
        if rec is not None:
            check(rec.get("action") == "accept" and rec.get("category") == s["category"], f"{name}: record {rec}")
        if after_rerun:
            check(rec is not None, f"{name}: no processed record")
            check(entries == {CATEGORIES[s["category"]]: 1}, f"{name}: drawer entries {entries}")
            check(attachment.exists(), f"{name}: no attachment")
            check(not source.exists() and moved.exists(), f"{name}: source not in the processed folder")
            for entity in s["entities"]:
                note = vault / "staging/entities" / f"{entity}.md"
                check(note.exists() and note.read_text(encoding="utf-8").count(name) == 1,
                      f"{name}: entity note {entity} does not name it once")
    left = [p for p in vault.rglob("*") if ".veskos-tmp" in p.name or ".tmp-" in p.name]
    if after_rerun:
        check(not left, f"temporary files left in the vault: {[str(p.relative_to(vault)) for p in left]}")
    return {
        "filed, no record": sum(1 for s in shots.items if (home / "digest/processed" / f"{s['uuid']}.png").exists()
                                and s["uuid"] not in processed),
        "attachment copies cut short": sum(1 for p in left if p.parent.name == "attachments"),
        "note writes cut short": sum(1 for p in left if p.parent.name != "attachments"),
    }


def apply_trial(build, home, rnd, shots, kill_window, seen):
    args = setup_apply(home, shots)
    seen["killed"] = run_and_kill(build, home, "apply_actions", args, rnd.uniform(0, kill_window))
    seen.update(check_apply(home, shots, after_rerun=False))
    rc, out, err = run_to_end(build, home, "apply_actions", args)
    check(rc == 0, f"re-run failed: {err}")
    answer = json.loads(out)
    bad = [r for r in answer["results"] if not r["ok"]]
    check(not bad, f"re-run results not ok: {bad[:3]}")
    check(answer["summary"]["accepted"] == SHOTS, f"re-run summary {answer['summary']}")
    check_apply(home, shots, after_rerun=True)


# ---- Switching --------------------------------------------------------------------------


def setup_switch(home, _rnd):
    old, new = home / "Old Vault", home / "New Vault"
    old.mkdir()
    write_config(home, vault_dir=str(old), digest_root=str(home / "digest"))
    data = home / ".veskshots"
    cache = {f"c{i}": {"uuid": f"c{i}", "category": "reference", "caption": "x" * 200} for i in range(3000)}
    processed = {f"p{i}": {"action": "accept", "category": "reference", "ts": "2026-01-01", "note_ref": None}
                 for i in range(3000)}
    (data / "classifications.json").write_text(json.dumps(cache), encoding="utf-8")
    (data / "processed.json").write_text(json.dumps(processed, indent=2), encoding="utf-8")
    (data / "feedback.jsonl").write_text("".join(f'{{"uuid":"f{i}","to":"media"}}\n' for i in range(500)))
    return {"newPath": str(new), "mode": "new"}


def archive_dir(home):
    libs = home / ".veskshots/libraries"
    dirs = [d for d in libs.iterdir() if d.name.startswith("Old Vault-")] if libs.exists() else []
    return dirs[0] if dirs else None


def archive_state(home):
    """Entries of each archive file: keys of the JSON files, lines of the log."""
    d = archive_dir(home)
    out = {}
    if d is None:
        return out
    for name in ("classifications.json", "processed.json"):
        if (d / name).exists():
            out[name] = set(json.loads((d / name).read_text(encoding="utf-8")))
    if (d / "feedback.jsonl").exists():
        out["feedback.jsonl"] = set((d / "feedback.jsonl").read_text(encoding="utf-8").splitlines())
    return out


def index_state(home):
    data = home / ".veskshots"
    setting = json.loads((data / "config.json").read_text(encoding="utf-8"))["vault_dir"]
    files = {n: (data / n).read_bytes() if (data / n).exists() else None
             for n in ("classifications.json", "processed.json", "feedback.jsonl")}
    return setting, files


def check_switch(home, before, args, pending_allowed):
    all_json_parses(home)
    (old_setting, old_files), old_archive = before
    setting, files = index_state(home)
    check(files["feedback.jsonl"] == old_files["feedback.jsonl"], "the correction log changed")
    now_archive = archive_state(home)
    for name, entries in old_archive.items():
        check(entries <= now_archive.get(name, set()), f"archive {name} lost entries")
    pending = (home / ".veskshots/vault-switch.json").exists()
    if pending:
        check(pending_allowed, "a switch is still noted as pending")
    is_old = setting == old_setting and files == old_files
    is_new = (setting == args["newPath"] and files["classifications.json"] == b"{}"
              and files["processed.json"] == b"{}")
    if is_new or pending:
        for name in ("classifications.json", "processed.json", "feedback.jsonl"):
            want = old_files[name]
            held = now_archive.get(name)
            if name.endswith(".jsonl"):
                check(held is not None and set(want.decode().splitlines()) <= held, f"archive misses {name}")
            else:
                check(held is not None and set(json.loads(want)) <= held, f"archive misses {name}")
    if not pending:
        check(is_old or is_new, f"neither the old nor the new state: setting {setting}, "
                                f"cache {len(files['classifications.json'] or b'')} bytes, "
                                f"records {len(files['processed.json'] or b'')} bytes")
    return "pending" if pending else "old" if is_old else "new"


def put_earlier_archive(home, rnd):
    if rnd.random() >= 0.5:
        return
    # An archive of an earlier switch away from the same folder, holding
    # records the current indexes no longer have.
    old = json.loads((home / ".veskshots/config.json").read_text(encoding="utf-8"))["vault_dir"]
    d = home / ".veskshots/libraries" / f"{Path(old).name}-{hashlib.sha256(old.encode()).hexdigest()[:6]}"
    d.mkdir(parents=True)
    (d / "classifications.json").write_text(json.dumps({f"old{i}": {"category": "media"} for i in range(50)}))
    (d / "processed.json").write_text(json.dumps({"old-record": {"action": "accept"}}))
    (d / "feedback.jsonl").write_text('{"uuid":"earlier","to":"tool"}\n')


def switch_trial(build, home, rnd, _shots, kill_window, seen):
    args = setup_switch(home, rnd)
    put_earlier_archive(home, rnd)
    before = (index_state(home), archive_state(home))
    seen["killed"] = run_and_kill(build, home, "switch_vault", args, rnd.uniform(0, kill_window))
    seen["after the kill: " + check_switch(home, before, args, pending_allowed=True)] = 1
    # As the next start of the tool (or the app) sees it.
    rc, _, err = run_to_end(build, home, "get_app_config", {})
    check(rc == 0, f"start after the kill failed: {err}")
    check_switch(home, before, args, pending_allowed=False)
    rc, out, err = run_to_end(build, home, "switch_vault", args)
    check(rc == 0, f"re-run failed: {err}")
    check_switch(home, before, args, pending_allowed=False)
    setting, files = index_state(home)
    check(setting == args["newPath"] and files["processed.json"] == b"{}", "the re-run did not reach the new vault")


# ---- The video run --------------------------------------------------------------------------

VIDEO_LINKS = 12
INTERRUPTED = "提交时中断,可能已经扣费"


class VideoServices:
    """The transcription service and the model on 127.0.0.1. Submissions are
    recorded by API key (one per trial) and link, and each is held for a
    random moment up to `hold` seconds before its task id goes back; every
    task is done at the first query, with a title of its own."""

    def __init__(self, hold=0.04):
        self.lock = threading.Lock()
        self.submitted = {}  # (key, link) -> count
        services = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def answer(self, value):
                body = json.dumps(value, ensure_ascii=False).encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the caller was killed

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if url.path.endswith("/video/extract"):
                    link = urllib.parse.parse_qs(url.query)["workUrl"][0]
                    key = self.headers["X-API-Key"]
                    with services.lock:
                        n = services.submitted.get((key, link), 0) + 1
                        services.submitted[(key, link)] = n
                    if hold:
                        time.sleep(random.uniform(0, hold))
                    return self.answer({"data": {"taskId": f"{link.rstrip('/').rsplit('-', 1)[1]}-{n}"}})
                meta = {"category": "其他", "caption": "一条视频", "why": "试试", "projects": []}
                self.answer({"type": "message", "content": [{"type": "text", "text": json.dumps(meta)}]})

            def do_GET(self):
                task = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["taskId"][0]
                self.answer({"data": {"status": "SUCCESS", "content": f"视频 {task}", "textContent": "正文"}})

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def submissions(self, key):
        with self.lock:
            return {link: n for (k, link), n in self.submitted.items() if k == key}


VIDEO_SERVICES = None


def video_env(home):
    env = env_for(home)
    env.update({"VESKOS_ENDPOINT_ANYTOCOPY": VIDEO_SERVICES.url + "/vip/open-api/v1",
                "VESKOS_ENDPOINT_ANTHROPIC": VIDEO_SERVICES.url, "ANTHROPIC_API_KEY": "sk-crash",
                "VESKOS_VIDEO_PAUSE_MS": "0"})
    return env


def setup_video(home, _rnd):
    """The trial's links (named after its home, which is its API key too)."""
    key = home.name
    links = [f"https://v.douyin.com/{key}-{i}/" for i in range(VIDEO_LINKS)]
    write_config(home, vault_dir=str(home / "Vault"), video_links_file=str(home / "links.txt"),
                 anytocopy_api_key=key, anytocopy_api_secret="s")
    (home / "links.txt").write_text("## 收件箱\n" + "".join(f"{u}\n" for u in links), encoding="utf-8")
    return links


def check_video(build, home, links, seen, after_rerun):
    all_json_parses(home)
    data = home / ".veskshots/video_inbox"
    rc, _, err = run_to_end(build, home, "video_inbox_status", {}, video_env(home))
    check(rc == 0, f"the status does not read the state: {err}")
    paid = VIDEO_SERVICES.submissions(home.name)
    twice = {u: n for u, n in paid.items() if n > 1}
    check(not twice, f"links submitted more than once: {twice}")
    cards = {}
    videos = home / "Vault/Videos"
    for card in (videos.glob("*.md") if videos.exists() else []):
        text = card.read_text(encoding="utf-8")
        source = next(line for line in text.splitlines() if line.startswith("source_url: "))
        cards.setdefault(json.loads(source[len("source_url: "):]), []).append(card.name)
    check(all(len(names) == 1 for names in cards.values()), f"a link with two cards: {cards}")
    if not after_rerun:
        return
    check(not (data / "state.journal").exists(), "the journal was not folded into the state")
    urls = json.loads((data / "state.json").read_text(encoding="utf-8"))["urls"]
    cut_short = []
    for u in links:
        e = urls.get(u)
        check(e is not None, f"{u}: no entry after the re-run")
        if e["status"] == "ok":
            name = e.get("duplicate_of") or Path(e.get("card", "")).name
            check(cards.get(u) == [name], f"{u}: entry {e}, cards {cards.get(u)}")
            check(paid.get(u) == 1, f"{u}: finished with {paid.get(u, 0)} submissions")
        else:
            check(e["status"] == "failed" and e["error"].startswith(INTERRUPTED), f"{u}: entry {e}")
            check(u not in cards, f"{u}: failed, yet it has a card")
            cut_short.append(u)
    check(len(cut_short) <= 1, f"more than one link cut short: {cut_short}")
    seen["cut short during a submission"] = len(cut_short)
    seen["cut short before the request left"] = sum(1 for u in cut_short if u not in paid)


def video_trial(build, home, rnd, _shots, kill_window, seen):
    links = setup_video(home, rnd)
    env = video_env(home)
    seen["killed"] = run_and_kill(build, home, "video_inbox_process_native", {}, rnd.uniform(0, kill_window), env)
    check_video(build, home, links, seen, after_rerun=False)
    rc, out, err = run_to_end(build, home, "video_inbox_process_native", {}, env)
    check(rc == 0, f"re-run failed: {err}")
    check(json.loads(out)["blocked"] is None, f"re-run blocked: {out}")
    check_video(build, home, links, seen, after_rerun=True)


# ---- Driver ------------------------------------------------------------------------------

def calibrate(op, build, shots):
    """How long an uninterrupted run takes (the median of three)."""
    times = []
    for _ in range(3):
        home = Path(tempfile.mkdtemp(prefix="crash-cal-"))
        try:
            env = None
            if op == "apply":
                args, command = setup_apply(home, shots), "apply_actions"
            elif op == "video":
                setup_video(home, None)
                args, command, env = {}, "video_inbox_process_native", video_env(home)
            else:
                args, command = setup_switch(home, random.Random(0)), "switch_vault"
            start = time.monotonic()
            rc, _, err = run_to_end(build, home, command, args, env)
            times.append(time.monotonic() - start)
            if rc != 0:
                sys.exit(f"{op}: an uninterrupted run failed: {err}")
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--trials", type=int, default=20, help="trials per operation")
    ap.add_argument("--op", choices=["apply", "switch", "video", "all"], default="all")
    ap.add_argument("--jobs", type=int, default=1, help="trials run at once")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--build", default=str(ROOT / "build"))
    opts = ap.parse_args()
    build = Path(opts.build)
    if not (build / "vesk-invoke").exists():
        sys.exit(f"{build}/vesk-invoke is missing; build first (./scripts/build.sh)")
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    print(f"crash trials: seed {seed}")
    shots = Shots(random.Random(seed))
    failed = False
    global VIDEO_SERVICES
    for op in (["apply", "switch", "video"] if opts.op == "all" else [opts.op]):
        if op == "video" and VIDEO_SERVICES is None:
            VIDEO_SERVICES = VideoServices()
        window = calibrate(op, build, shots) * 1.1
        trial = {"apply": apply_trial, "switch": switch_trial, "video": video_trial}[op]

        def one(i):
            rnd = random.Random(f"{seed}-{op}-{i}")
            home = Path(tempfile.mkdtemp(prefix=f"crash-{op}-"))
            seen = {"killed": False}
            try:
                trial(build, home, rnd, shots, window, seen)
                shutil.rmtree(home, ignore_errors=True)
                return seen, None
            except Violation as v:
                return seen, f"trial {i} ({home}): {v}"
            except Exception as e:  # a broken trial is a failure too, never a pass
                return seen, f"trial {i} ({home}): {type(e).__name__}: {e}"

        with ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            results = list(pool.map(one, range(opts.trials)))
        problems = [p for _, p in results if p]
        killed = sum(1 for seen, _ in results if seen["killed"])
        print(f"{op}: {opts.trials} trials (kill window {window * 1000:.0f} ms): {killed} killed mid-run, "
              f"{opts.trials - killed} finished before the kill; {len(problems)} with a violation")
        totals = {}
        for seen, _ in results:
            for k, v in seen.items():
                if k != "killed" and v:
                    totals[k] = totals.get(k, 0) + v
        if totals:
            print("  seen: " + ", ".join(f"{k} {v}" for k, v in sorted(totals.items())))
        for p in problems:
            print("  " + p)
        failed |= bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

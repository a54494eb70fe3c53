#!/usr/bin/env python3
"""Kills the headless command tool at random moments of filing, moving,
deleting, importing, vault switching and the video run, runs the same
command again, and checks what a user would rely on after each step.

Filing (apply_actions with 20 accepts) must leave, after the kill: every JSON
file parsable, no attachment that differs from its source, no screenshot with
two drawer entries or a wrong record, no source bytes lost. After the re-run:
every screenshot filed exactly once (one record, one drawer entry in its
cluster's drawer, one attachment whose bytes equal the source, the source in
the processed folder) and no temporary file left in the vault.

Moving filed screenshots to other clusters (apply_actions with 20 changes)
must leave, after the kill, every screenshot in one drawer or, cut between
the two, in the old and the new one, never in none; after the re-run, in
exactly one: the drawer of the cluster its record names.

Soft deletion (apply_actions with 20 deletes) must leave every trash copy
whole and every source in place; after the re-run, every screenshot recorded
with its copy in the trash, in no drawer, and no temporary file in the data
folder.

Switching to a new vault (switch_vault, mode "new") must leave, after the kill
as the next start of the tool sees it, and after the re-run: the old state
(old setting, indexes untouched) or the new one (new setting, emptied
indexes, archive holding the old ones); the archive never holds less than
before; the correction log never changes.

Relinking a vault (switch_vault, mode "relink") must leave the old setting or
the new one, never fewer records than before and the vault's drawers as they
were; after the re-run, the new setting and a record for every attachment.

A folder import (scan_folders_now) must leave every index entry naming a
whole copy of its image; after the re-run, every image indexed once and no
temporary file in the store.

The video run (video_inbox_process_native over 12 new links, against a local
fake of the transcription service that records every paid submission and
sits on each for a random moment, and of the model, overloaded for every
third link until the retries; in half the trials no transcript can be
stored) must leave, after the kill, a state the status command reads; after
the re-run: no link submitted twice, every link finished with one card, or
failed as cut short during its submission (at most one, never submitted
again), or failed by the model (at the classification stage when its
transcript is stored, else at the transcription stage), and the journal
folded in. Then the retry the card offers as free (the links failed at the
classification stage, once the model answers) is killed at a random moment
and run again: no link is submitted twice, retries included, and every
retried link is finished.

    python3 tests/crash/crash_trials.py [--trials N] [--op OP[,OP...]|all] [--jobs J]

with OP one of apply, change, soft, switch, relink, import, video. Exits 1
when any trial broke a rule; the failing homes are kept and named.
"""
import argparse
import hashlib
import http.server
import json
import os
import random
import re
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
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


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


def kill_then_rerun(build, home, rnd, command, args, kill_window, seen, check_files):
    """Kills the command at a random moment, checks the files, runs it again to the end and checks them again
    (`check_files(after_rerun)` raises a Violation, and may answer counts to note). Answers the re-run's answer."""
    seen["killed"] = run_and_kill(build, home, command, args, rnd.uniform(0, kill_window))
    seen.update(check_files(False) or {})
    rc, out, err = run_to_end(build, home, command, args)
    check(rc == 0, f"re-run failed: {err}")
    check_files(True)
    return json.loads(out)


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


def messages_reply(text, model):
    """A Messages API answer as the service sends it."""
    return {"id": "msg_" + uuidlib.uuid4().hex[:24], "type": "message", "role": "assistant", "model": model,
            "content": [{"type": "text", "text": text}], "stop_reason": "end_turn", "stop_sequence": None,
            "usage": {"input_tokens": 120, "output_tokens": 40}}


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
                # A PNG signature first: only images are filed.
                "bytes": PNG_SIGNATURE + rnd.randbytes(size),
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
    answer = kill_then_rerun(build, home, rnd, "apply_actions", setup_apply(home, shots), kill_window, seen,
                             lambda after: check_apply(home, shots, after))
    bad = [r for r in answer["results"] if not r["ok"]]
    check(not bad, f"re-run results not ok: {bad[:3]}")
    check(answer["summary"]["accepted"] == SHOTS, f"re-run summary {answer['summary']}")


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


# ---- Moving filed screenshots ------------------------------------------------------------


def moved_to(category):
    """Another cluster with a drawer, for the move of a screenshot filed under `category`."""
    names = list(CATEGORIES)
    return names[(names.index(category) + 2) % len(names)]


def setup_change(build, home, shots):
    """Files every screenshot (uninterrupted), then answers the actions moving each elsewhere."""
    args = setup_apply(home, shots)
    rc, _, err = run_to_end(build, home, "apply_actions", args)
    if rc != 0:
        raise Violation(f"filing before the move failed: {err}")
    actions = [dict(a, type="change", category=moved_to(a["category"])) for a in args["actions"]]
    return {"actions": actions}


def check_change(home, shots, after_rerun):
    vault = home / "Vault"
    all_json_parses(home)
    processed = json.loads((home / ".veskshots/processed.json").read_text(encoding="utf-8"))
    seen = {"in both drawers": 0}
    for s in shots.items:
        name = f"{s['uuid']}.png"
        old, new = CATEGORIES[s["category"]], CATEGORIES[moved_to(s["category"])]
        check((vault / "attachments" / name).read_bytes() == s["bytes"], f"{name}: attachment differs")
        entries = drawer_entries(vault, name)
        check(entries, f"{name}: in no drawer")
        check(all(n == 1 for n in entries.values()), f"{name}: drawer entries {entries}")
        check(set(entries) <= {old, new}, f"{name}: drawer entries {entries}")
        rec = processed[s["uuid"]]
        check(rec.get("category") in (s["category"], moved_to(s["category"])), f"{name}: record {rec}")
        if len(entries) == 2:
            seen["in both drawers"] += 1
        if after_rerun:
            check(rec.get("action") == "change" and rec.get("category") == moved_to(s["category"]),
                  f"{name}: record {rec}")
            check(entries == {new: 1}, f"{name}: drawer entries {entries}")
    return seen


def change_trial(build, home, rnd, shots, kill_window, seen):
    answer = kill_then_rerun(build, home, rnd, "apply_actions", setup_change(build, home, shots), kill_window, seen,
                             lambda after: check_change(home, shots, after))
    check(all(r["ok"] for r in answer["results"]), f"re-run results {answer['results'][:3]}")


# ---- Soft deletion ---------------------------------------------------------------------------


def setup_soft(home, shots):
    args = setup_apply(home, shots)
    return {"actions": [{"uuid": a["uuid"], "path": a["path"], "type": "delete", "delete_strategy": "soft",
                         "is_sensitive": False} for a in args["actions"]]}


def temporary_files(root):
    return [str(p.relative_to(root)) for p in root.rglob("*") if ".tmp-" in p.name or ".veskos-tmp-" in p.name]


def check_soft(home, shots, after_rerun):
    vault, data = home / "Vault", home / ".veskshots"
    all_json_parses(home)
    processed = json.loads((data / "processed.json").read_text(encoding="utf-8")) \
        if (data / "processed.json").exists() else {}
    copies = {p.name: p for p in (data / "trash").rglob("*.png")} if (data / "trash").exists() else {}
    for s in shots.items:
        name = f"{s['uuid']}.png"
        check((home / "shots" / name).read_bytes() == s["bytes"], f"{name}: source changed or lost")
        if name in copies:
            check(copies[name].read_bytes() == s["bytes"], f"{name}: trash copy differs from the source")
        check(not drawer_entries(vault, name) if vault.exists() else True, f"{name}: filed by a deletion")
        rec = processed.get(s["uuid"])
        if rec is not None:
            check(rec.get("action") == "delete_soft" and name in copies, f"{name}: record {rec} without its copy")
        if after_rerun:
            check(rec is not None and name in copies, f"{name}: not deleted after the re-run")
    left = temporary_files(data)
    if after_rerun:
        check(not left, f"temporary files left in the data folder: {left}")
    return {"trash copies cut short": len([p for p in left if p.startswith("trash/")])}


def soft_trial(build, home, rnd, shots, kill_window, seen):
    answer = kill_then_rerun(build, home, rnd, "apply_actions", setup_soft(home, shots), kill_window, seen,
                             lambda after: check_soft(home, shots, after))
    check(answer["summary"]["deleted_soft"] == SHOTS, f"re-run summary {answer['summary']}")


# ---- Relinking a vault -------------------------------------------------------------------------


def setup_relink(home, shots):
    """The current vault with 3,000 records, and a vault to relink holding the shots' attachments and drawers."""
    old, new = home / "Old Vault", home / "New Vault"
    old.mkdir()
    write_config(home, vault_dir=str(old), digest_root=str(home / "digest"))
    processed = {f"p{i}": {"action": "accept", "category": "reference", "ts": "2026-01-01", "note_ref": None}
                 for i in range(3000)}
    (home / ".veskshots/processed.json").write_text(json.dumps(processed, indent=2), encoding="utf-8")
    (new / "attachments").mkdir(parents=True)
    for s in shots.items:
        (new / "attachments" / f"{s['uuid']}.png").write_bytes(s["bytes"][:1000])
        drawer = new / CATEGORIES[s["category"]]
        drawer.parent.mkdir(parents=True, exist_ok=True)
        with drawer.open("a", encoding="utf-8") as f:
            f.write(f"- {s['caption']}\n  ![[{s['uuid']}.png|240]]\n")
    return {"newPath": str(new), "mode": "relink"}


def check_relink(home, shots, args, after_rerun):
    all_json_parses(home)
    data = home / ".veskshots"
    setting = json.loads((data / "config.json").read_text(encoding="utf-8"))["vault_dir"]
    check(setting in (str(home / "Old Vault"), args["newPath"]), f"setting {setting}")
    processed = json.loads((data / "processed.json").read_text(encoding="utf-8"))
    check(all(f"p{i}" in processed for i in range(3000)), "records lost")
    new = Path(args["newPath"])
    for s in shots.items:
        name = f"{s['uuid']}.png"
        check(drawer_entries(new, name) == {CATEGORIES[s["category"]]: 1}, f"{name}: drawer entries changed")
        if after_rerun:
            check(s["uuid"] in processed, f"{name}: no record after the re-run")
    if after_rerun:
        check(setting == args["newPath"], "the re-run did not reach the relinked vault")
        check(not temporary_files(data), f"temporary files left: {temporary_files(data)}")
    return {"after the kill: relinked": int(setting == args["newPath"])}


def relink_trial(build, home, rnd, shots, kill_window, seen):
    args = setup_relink(home, shots)
    kill_then_rerun(build, home, rnd, "switch_vault", args, kill_window, seen,
                    lambda after: check_relink(home, shots, args, after))


# ---- Folder import ---------------------------------------------------------------------------


def setup_import(home, shots):
    folder = home / "Screenshots"
    folder.mkdir()
    hour_ago = time.time() - 3600
    for s in shots.items:
        path = folder / f"shot-{s['uuid']}.png"
        path.write_bytes(s["bytes"])
        os.utime(path, (hour_ago, hour_ago))
    write_config(home, vault_dir=str(home / "Vault"), digest_root=str(home / "digest"))
    return {"folders": [str(folder)]}


def check_import(home, shots, after_rerun):
    data = home / ".veskshots"
    all_json_parses(home)
    index_file = data / "imports_index.json"
    index = json.loads(index_file.read_text(encoding="utf-8")) if index_file.exists() else {}
    images = {hashlib.sha256(s["bytes"]).hexdigest().upper(): s for s in shots.items}
    for key, entry in index.items():
        check(key in images, f"index entry {key} for no image")
        copy = Path(entry["path"])
        check(copy.exists() and copy.read_bytes() == images[key]["bytes"],
              f"{key}: the indexed copy is not the whole image")
    left = temporary_files(data)
    if after_rerun:
        check(set(index) == set(images), f"{len(set(images) - set(index))} images not indexed after the re-run")
        check(not left, f"temporary files left: {left}")
    return {"copies cut short": len(left)}


def import_trial(build, home, rnd, shots, kill_window, seen):
    kill_then_rerun(build, home, rnd, "scan_folders_now", setup_import(home, shots), kill_window, seen,
                    lambda after: check_import(home, shots, after))


# ---- The video run --------------------------------------------------------------------------

VIDEO_LINKS = 12
INTERRUPTED = "提交时中断,可能已经扣费"
UNSAVED = " —— 转译稿没存下来,重试要重新提交转译"
MODEL_DOWN_EVERY = 3  # the model is overloaded for links 0, 3, 6, 9 until the trial's retries


def link_index(text):
    """The link number of a trial's link, task or title ("…-5/", "5-1", "视频 5-1")."""
    return int(text.rstrip("/").rsplit("-", 1)[1]) if "/" in text else int(text.split("-")[0].split()[-1])


class VideoServices:
    """The transcription service and the model on 127.0.0.1. Submissions are
    recorded by API key (one per trial) and link, and each is held for a
    random moment up to `hold` seconds before its task id goes back; every
    task is done at the first query, with a title of its own. The model
    answers 529 (overloaded) for every third link of the trials whose key is
    in `down`."""

    def __init__(self, hold=0.04):
        self.lock = threading.Lock()
        self.submitted = {}  # (key, link) -> count
        self.down = set()  # the trials' model keys
        services = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def answer(self, value, status=200):
                body = json.dumps(value, ensure_ascii=False).encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the caller was killed

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                request = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode("utf-8", "replace")
                if url.path.endswith("/video/extract"):
                    link = urllib.parse.parse_qs(url.query)["workUrl"][0]
                    key = self.headers["X-API-Key"]
                    with services.lock:
                        n = services.submitted.get((key, link), 0) + 1
                        services.submitted[(key, link)] = n
                    if hold:
                        time.sleep(random.uniform(0, hold))
                    return self.answer({"data": {"taskId": f"{link_index(link)}-{n}"}})
                title = re.search(r"视频 \d+-\d+", request)
                with services.lock:
                    down = self.headers.get("x-api-key") in services.down
                if down and title and link_index(title.group(0)) % MODEL_DOWN_EVERY == 0:
                    return self.answer({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}},
                                       529)
                meta = {"category": "其他", "caption": "一条视频", "why": "试试", "projects": []}
                self.answer(messages_reply(json.dumps(meta, ensure_ascii=False), json.loads(request).get("model")))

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

    def model(self, key, up):
        with self.lock:
            (self.down.discard if up else self.down.add)(key)


VIDEO_SERVICES = None


def video_env(home):
    env = env_for(home)
    env.update({"VESKOS_ENDPOINT_ANYTOCOPY": VIDEO_SERVICES.url + "/vip/open-api/v1",
                "VESKOS_ENDPOINT_ANTHROPIC": VIDEO_SERVICES.url, "ANTHROPIC_API_KEY": "sk-" + home.name,
                "VESKOS_VIDEO_PAUSE_MS": "0"})
    return env


def setup_video(home, unsaved=False):
    """The trial's links (named after its home, which is its API key too); with `unsaved`, the transcripts
    folder is one no file can be written into."""
    key = home.name
    links = [f"https://v.douyin.com/{key}-{i}/" for i in range(VIDEO_LINKS)]
    write_config(home, vault_dir=str(home / "Vault"), video_links_file=str(home / "links.txt"),
                 anytocopy_api_key=key, anytocopy_api_secret="s")
    (home / "links.txt").write_text("## 收件箱\n" + "".join(f"{u}\n" for u in links), encoding="utf-8")
    if unsaved:
        os.symlink("/proc/self/fdinfo", home / ".veskshots/video_transcripts")
    return links


def check_video(build, home, links, seen, phase, unsaved):
    """`phase`: "killed" (right after a kill), "run" (after the re-run) or "retried" (after the free retry)."""
    all_json_parses(home)
    data = home / ".veskshots/video_inbox"
    rc, out, err = run_to_end(build, home, "video_inbox_status", {}, video_env(home))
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
    if phase == "killed":
        return
    check(not (data / "state.journal").exists(), "the journal was not folded into the state")
    urls = json.loads((data / "state.json").read_text(encoding="utf-8"))["urls"]
    cut_short = []
    for u in links:
        e = urls.get(u)
        check(e is not None, f"{u}: no entry after the {phase}")
        model_down = link_index(u) % MODEL_DOWN_EVERY == 0
        if e["status"] == "ok":
            name = e.get("duplicate_of") or Path(e.get("card", "")).name
            check(cards.get(u) == [name], f"{u}: entry {e}, cards {cards.get(u)}")
            check(paid.get(u) == 1, f"{u}: finished with {paid.get(u, 0)} submissions")
            continue
        check(e["status"] == "failed" and u not in cards, f"{u}: entry {e}, cards {cards.get(u)}")
        if e["error"].startswith(INTERRUPTED):
            cut_short.append(u)
        elif unsaved:
            # No transcript to classify again from: the failure says the retry is charged.
            check(model_down and e["stage"] == "transcribe" and e["error"].endswith(UNSAVED), f"{u}: entry {e}")
        else:
            check(model_down and e["stage"] == "classify" and phase == "run", f"{u}: entry {e}")
    check(len(cut_short) <= 1, f"more than one link cut short: {cut_short}")
    if phase == "run":
        seen["cut short during a submission"] = len(cut_short)
        seen["cut short before the request left"] = sum(1 for u in cut_short if u not in paid)
    return json.loads(out)


def video_trial(build, home, rnd, _shots, kill_window, seen):
    unsaved = rnd.random() < 0.5
    links = setup_video(home, unsaved)
    env = video_env(home)
    VIDEO_SERVICES.model("sk-" + home.name, up=False)
    seen["killed"] = run_and_kill(build, home, "video_inbox_process_native", {}, rnd.uniform(0, kill_window), env)
    check_video(build, home, links, seen, "killed", unsaved)
    rc, out, err = run_to_end(build, home, "video_inbox_process_native", {}, env)
    check(rc == 0, f"re-run failed: {err}")
    check(json.loads(out)["blocked"] is None, f"re-run blocked: {out}")
    status = check_video(build, home, links, seen, "run", unsaved)

    # The retry the card offers as free: the links failed at classification.
    free = [f["url"] for f in status["failed"] if f["stage"] == "classify"]
    seen["retried for free"] = len(free)
    if not free:
        return
    VIDEO_SERVICES.model("sk-" + home.name, up=True)
    args = {"retryFailed": True, "retryOnly": free}
    # A retry works on a few links, with no submission: its share of a whole run's time.
    retry_window = kill_window * len(free) / VIDEO_LINKS
    seen["retries killed"] = int(run_and_kill(build, home, "video_inbox_process_native", args,
                                              rnd.uniform(0, retry_window), env))
    check_video(build, home, links, seen, "killed", unsaved)
    rc, out, err = run_to_end(build, home, "video_inbox_process_native", args, env)
    check(rc == 0, f"retry failed: {err}")
    check_video(build, home, links, seen, "retried", unsaved)


# ---- Driver ------------------------------------------------------------------------------

class Op:
    """One operation of the trials: how to set a home up for it (answering the command's arguments), its
    command, its trial, and the environment it runs in when not the plain one."""

    def __init__(self, command, setup, trial, env=None):
        self.command, self.setup, self.trial, self.env = command, setup, trial, env


OPS = {
    "apply": Op("apply_actions", lambda build, home, shots: setup_apply(home, shots), apply_trial),
    "change": Op("apply_actions", setup_change, change_trial),
    "soft": Op("apply_actions", lambda build, home, shots: setup_soft(home, shots), soft_trial),
    "switch": Op("switch_vault", lambda build, home, shots: setup_switch(home, random.Random(0)), switch_trial),
    "relink": Op("switch_vault", lambda build, home, shots: setup_relink(home, shots), relink_trial),
    "import": Op("scan_folders_now", lambda build, home, shots: setup_import(home, shots), import_trial),
    "video": Op("video_inbox_process_native", lambda build, home, shots: (setup_video(home), {})[1],
                video_trial, env=lambda home: video_env(home)),
}


def calibrate(op, build, shots):
    """How long an uninterrupted run takes (the median of three)."""
    times = []
    for _ in range(3):
        home = Path(tempfile.mkdtemp(prefix="crash-cal-"))
        try:
            args = OPS[op].setup(build, home, shots)
            env = OPS[op].env(home) if OPS[op].env else None
            start = time.monotonic()
            rc, _, err = run_to_end(build, home, OPS[op].command, args, env)
            times.append(time.monotonic() - start)
            if rc != 0:
                sys.exit(f"{op}: an uninterrupted run failed: {err}")
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--trials", type=int, default=20, help="trials per operation")
    ap.add_argument("--op", default="all", help="operations, comma-separated: " + ", ".join(OPS) + " (or all)")
    ap.add_argument("--jobs", type=int, default=1, help="trials run at once")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--build", default=str(ROOT / "build"))
    opts = ap.parse_args()
    build = Path(opts.build)
    if not (build / "vesk-invoke").exists():
        sys.exit(f"{build}/vesk-invoke is missing; build first (./scripts/build.sh)")
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    print(f"crash trials: seed {seed}")
    ops = list(OPS) if opts.op == "all" else opts.op.split(",")
    for op in ops:
        if op not in OPS:
            sys.exit(f"unknown operation {op}; one of {', '.join(OPS)}")
    shots = Shots(random.Random(seed))
    failed = False
    global VIDEO_SERVICES
    for op in ops:
        if op == "video" and VIDEO_SERVICES is None:
            VIDEO_SERVICES = VideoServices()
        window = calibrate(op, build, shots) * 1.1
        trial = OPS[op].trial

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

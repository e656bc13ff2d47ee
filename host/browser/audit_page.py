#!/usr/bin/python3
"""Lighthouse's scores of the page, on the mobile and the desktop presets.

Usage: audit_page.py WEB_DIR LIGHTHOUSE

Serves WEB_DIR on 127.0.0.1, runs LIGHTHOUSE (the lighthouse command of npm's
lighthouse package) with Debian's Chromium on each preset, prints the four
scores (performance, accessibility, best practices, SEO) and every audit that
failed, and exits 1 when a score is under 100.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import serve  # noqa: E402

CATEGORIES = ("performance", "accessibility", "best-practices", "seo")


def audit(lighthouse, url, preset, work):
    report = os.path.join(work, preset + ".json")
    flags = "--headless=new --disable-gpu --no-first-run --user-data-dir=" + os.path.join(work, "profile-" + preset)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags += " --no-sandbox"  # Chromium will not start as root without it
    command = [lighthouse, url, "--quiet", "--output=json", "--output-path=" + report,
               "--only-categories=" + ",".join(CATEGORIES), "--chrome-flags=" + flags]
    if preset == "desktop":
        command.append("--preset=desktop")
    env = dict(os.environ, CHROME_PATH=shutil.which("chromium") or "/usr/bin/chromium")
    subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL)
    with open(report) as f:
        result = json.load(f)
    scores = {name: round(result["categories"][name]["score"] * 100) for name in CATEGORIES}
    failed = sorted(audit_id for audit_id, item in result["audits"].items()
                    if item.get("score") is not None and item["score"] < 1 and item.get("scoreDisplayMode") in
                    ("binary", "numeric", "metricSavings"))
    metrics = {name: result["audits"][audit_id]["displayValue"] for name, audit_id in (
        ("first paint", "first-contentful-paint"), ("largest paint", "largest-contentful-paint"),
        ("blocking", "total-blocking-time"), ("interactive", "interactive"), ("layout shift", "cumulative-layout-shift"))}
    print(f"lighthouse {preset}: " + ", ".join(f"{name} {score}" for name, score in scores.items()) +
          " (" + ", ".join(f"{name} {value}" for name, value in metrics.items()) + ")" +
          (f"; below full marks: {', '.join(failed)}" if failed else ""))
    if os.environ.get("KAROMIX_AUDIT_DETAILS"):
        print(json.dumps({k: v.get("details") for k, v in result["audits"].items() if "largest" in k})[:3000])
    return all(score == 100 for score in scores.values())


def main():
    web_dir, lighthouse = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="karomix-audit-")
    server = serve(web_dir)
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        passed = [audit(lighthouse, url, preset, work) for preset in ("mobile", "desktop")]
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if all(passed) else 1)


if __name__ == "__main__":
    main()

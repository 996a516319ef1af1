#!/usr/bin/python3
"""Debian's Chromium, driven by Debian's Selenium through chromedriver, on
the board's web pages: what the browser shows is recorded for the test,
which knows what the board should show and checks it.

    browser.py BOARD_URL OUT_DIR GOOD_IMAGE BAD_IMAGE PASSWORD

Prints "ready" once the browser runs, then goes through the flows in
order and writes OUT_DIR/results.json (one object per flow: what it saw)
and a screenshot per step into OUT_DIR.  A flow that fails records its
error and the next one goes on.  The page of another site (flow
"cross_site") is served by python3 -m http.server on 10.10.10.1:8080,
started and stopped here.
"""
import json
import os
import subprocess
import sys
import time
import traceback
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BOARD, OUT, GOOD, BAD, PASSWORD = sys.argv[1:6]
SITE_PORT = 8080
SITE = "http://10.10.10.1:%d" % SITE_PORT


def browser():
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-quic", "--window-size=1000,900",
              "--user-data-dir=" + os.path.join(OUT, "profile")):
        opts.add_argument(a)
    if os.geteuid() == 0:  # Chromium refuses to start as root otherwise
        opts.add_argument("--no-sandbox")
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    d.set_page_load_timeout(30)
    return d


def settle(d, seconds=10):
    """Waits until the page has loaded and no meta refresh is pending."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            if d.execute_script("return document.readyState") == "complete" and not d.find_elements(
                    By.CSS_SELECTOR, "meta[http-equiv=refresh]"):
                return
        except Exception:  # the page went away under the script: a navigation
            pass
        time.sleep(0.1)


def text(d, element_id):
    found = d.find_elements(By.ID, element_id)
    return found[0].get_attribute("innerHTML") if found else None


def shot(d, name):
    d.save_screenshot(os.path.join(OUT, name + ".png"))


def page(d):
    return {"url": d.current_url, "title": d.title}


def submit(d, button_id):
    d.find_element(By.ID, button_id).click()
    settle(d)


def status(d):
    d.get(BOARD + "/index.htm")
    settle(d)
    shot(d, "1-status")
    ids = ("swrevision", "bootver", "bdissue", "gwlinetype", "sysuptime", "if0connstatus", "l1state", "l2state",
           "l3state")
    return dict(page(d), **{i: text(d, i) for i in ids})


def ip(d):
    d.get(BOARD + "/ip.htm")
    settle(d)
    shown = d.find_element(By.ID, "ipaddress").get_attribute("value")
    field = d.find_element(By.ID, "ipaddress")
    field.clear()
    field.send_keys("10.10.10.77")
    submit(d, "save")
    shot(d, "3-ip")
    return dict(page(d), shown_before=shown, shown_after=d.find_element(By.ID, "ipaddress").get_attribute("value"))


def upload(d):
    seen = {}
    for name, path in (("bad", BAD), ("good", GOOD)):
        d.get(BOARD + "/upgrade.htm")
        settle(d)
        d.find_element(By.ID, "firmware").send_keys(path)
        submit(d, "upload")
        settle(d, 60)
        shot(d, "4-upload-" + name)
        seen[name] = dict(page(d), result=text(d, "result"))
    return seen


def log_view(d):
    d.get(BOARD + "/log.htm")
    settle(d)
    count = text(d, "count")
    d.find_element(By.ID, "stack").click()
    submit(d, "view")
    shot(d, "5-log")
    return dict(page(d), count_on_get=count, body=d.find_element(By.TAG_NAME, "body").get_attribute("innerHTML"),
                stack_checked=d.find_element(By.ID, "stack").is_selected())


def password(d):
    d.get(BOARD + "/passwd.htm")
    settle(d)
    d.find_element(By.ID, "newpassword").send_keys(PASSWORD)
    submit(d, "setpw")
    shot(d, "2-password-set")
    after_set = dict(page(d), login_form=bool(d.find_elements(By.ID, "password")))
    d.find_element(By.ID, "password").send_keys("not " + PASSWORD)
    submit(d, "login")
    after_miss = dict(page(d), login_form=bool(d.find_elements(By.ID, "password")))
    time.sleep(2.2)  # a miss holds this peer back for 2 s
    d.find_element(By.ID, "password").send_keys(PASSWORD)
    submit(d, "login")
    shot(d, "2-logged-in")
    return {"after_set": after_set, "after_miss": after_miss,
            "after_login": dict(page(d), swrevision=text(d, "swrevision"))}


def pre_login_redirect(d):
    d.get(BOARD + "/logout.htm")
    settle(d)
    login_form = bool(d.find_elements(By.ID, "password"))
    # a form of the board's own origin whose .REDIRECT names the record
    answer = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('/', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                    body: '.REDIRECT=' + encodeURIComponent('$$$PWVAL$$')})
            .then(r => r.text()).then(done, e => done('error: ' + e));""")
    d.find_element(By.ID, "password").send_keys(PASSWORD)
    submit(d, "login")
    return {"login_form": login_form, "answer": answer, "logged_in_again": text(d, "swrevision") is not None}


def cross_site(d):
    # the login goes off first: only the origin check stands in the way
    d.get(BOARD + "/passwd.htm")
    settle(d)
    submit(d, "setpw")
    auth_off = dict(page(d), swrevision=text(d, "swrevision"))
    site = os.path.join(OUT, "site")
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "reset.html"), "w") as f:
        f.write('<html><body onload="document.forms[0].submit()">'
                '<form method="POST" action="%s/"><input type="hidden" name="RESET" value="1"></form>'
                '</body></html>' % BOARD)
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(SITE_PORT), "--bind", "10.10.10.1",
                               "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(SITE + "/reset.html", timeout=1).read()
                break
            except OSError:
                time.sleep(0.1)
        d.get(SITE + "/reset.html")
        time.sleep(2)
        shot(d, "6-cross-site")
        after = page(d)
    finally:
        server.terminate()
        server.wait()
    d.get(BOARD + "/index.htm")
    settle(d)
    return {"auth_off": auth_off, "after": after, "board_still_serves": text(d, "swrevision")}


FLOWS = [("status", status), ("ip", ip), ("upload", upload), ("log_view", log_view), ("password", password),
         ("pre_login_redirect", pre_login_redirect), ("cross_site", cross_site)]


def main():
    d = browser()
    print("ready", flush=True)
    results = {}
    try:
        for name, flow in FLOWS:
            try:
                results[name] = flow(d)
            except Exception:
                results[name] = {"error": traceback.format_exc()}
            print("flow", name, "done", flush=True)
    finally:
        d.quit()
        with open(os.path.join(OUT, "results.json"), "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

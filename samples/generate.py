#!/usr/bin/env python3
"""Writes the sample proxy logs of this folder: Tab-separated lines, Windows-1251, CR LF.

Three days of a small office: a service line now and then, site requests and their traffic
(some traffic a little after the next session began), sessions with two sites or the same site
twice, sessions without traffic, traffic across midnight, Cyrillic and mixed-case logins, URLs
with ports and without a scheme. The same seed always gives the same files.

    python3 samples/generate.py [FOLDER]
"""
import os
import random
import sys

LOGINS = ["ivanov", "IVANOV", "Petrova", "sidorov", "иванова", "Кузнецов", "a.smirnov", "buh1", "buh2", "director"]
SITES = [
    "http://www.yandex.ru/", "http://mail.ru/inbox", "https://www.google.com/search?q=log",
    "http://news.example.com:8080/today", "ftp.example.org/pub/file.zip", "www.consultant.ru/law",
    "http://сайт.рф/страница", "http://cdn.example.net/img/1.png", "https://bank.example.ru:443/login",
    "http://forum.example.com/thread/42", "update.microsoft.com/v6", "http://www.kommersant.ru/",
]
KINDS_OTHER = ["Connected", "Disconnected", "traffic", "requested:"]


def day_text(day):
    return "03/%02d/24" % day


def session_lines(rnd, day, sid, login, t):
    """Lines of one proxy session; returns (lines now, traffic line for later or None)."""
    stamp = "%s %02d:%02d:%02d" % (day_text(day), t // 3600, t // 60 % 60, t % 60)
    site = rnd.choice(SITES[:6]) if rnd.random() < 0.7 else rnd.choice(SITES)
    ip = "192.168.1.%d" % rnd.randint(2, 60)
    req = [stamp, "WWW Proxy", login, str(sid), "Requested:", site, "GET", ip]
    lines = ["\t".join(req)]
    shape = rnd.random()
    if shape < 0.08:
        lines.append("\t".join([stamp, "WWW Proxy", login, str(sid), "Requested:", rnd.choice(SITES), "GET", ip]))
    elif shape < 0.14:
        lines.append(lines[0])
    elif shape < 0.19:
        lines.append("\t".join([stamp, "WWW Proxy", login, str(sid), rnd.choice(KINDS_OTHER), ip]))
        return lines, None
    sent = rnd.randint(200, 4000)
    received = int(rnd.paretovariate(1.2) * 3000)
    traffic = "\t".join([stamp, "WWW Proxy", login, str(sid), "Traffic", ip, "-", str(sent), str(received)])
    if rnd.random() < 0.25:
        return lines, traffic
    lines.append(traffic)
    return lines, None


def write_day(folder, day, rnd, first_sid, sessions):
    lines = ["\t".join(["%s 00:00:01" % day_text(day), "Service", "WinGate Engine started"]),
             "\t".join(["%s 00:00:02" % day_text(day), "Configuration", "Settings loaded"])]
    late = None
    sid = first_sid
    for n in range(sessions):
        t = 8 * 3600 + n * (12 * 3600 // sessions)
        now, later = session_lines(rnd, day, sid, rnd.choice(LOGINS), t)
        lines += now
        if late:
            lines.append(late)
        late = later
        if rnd.random() < 0.01:
            lines.append("\t".join(["%s 12:00:00" % day_text(day), "Service", "Cache cleaned"]))
        sid += 1
    if late:
        lines.append(late)
    # The last session of the evening ends after midnight: its traffic carries the next day.
    lines.append("\t".join(["%s 23:59:58" % day_text(day), "WWW Proxy", "director", str(sid), "Requested:",
                            "http://www.yandex.ru/", "GET", "192.168.1.9"]))
    lines.append("\t".join(["%s 00:00:03" % day_text(day + 1), "WWW Proxy", "director", str(sid), "Traffic",
                            "192.168.1.9", "-", "512", "40960"]))
    path = os.path.join(folder, "WG%02d03.log" % day)
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1251"))
    return sid + 1


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rnd = random.Random(20240301)
    sid = 1001
    for day in (1, 2, 3):
        sid = write_day(folder, day, rnd, sid, 600)


if __name__ == "__main__":
    main()

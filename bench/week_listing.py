#!/usr/bin/env python3
# A week of listings as a publisher has it in XMLTV, generated the same every
# run: 130 services times SCALE (three time zones, titles, sub-titles,
# 40-word descriptions, categories), from 2027-01-04. Writes WORK/week.xml,
# WORK/channels.map and, unless --one, WORK/week2.xml (one programme changed).
#
#   bench/week_listing.py WORK [SCALE] [--one]
import random, sys
from datetime import datetime, timedelta, timezone

work = sys.argv[1]
scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
with_changed = len(sys.argv) <= 3 or sys.argv[3] != "--one"
rng = random.Random(20270104)
services = 130 * scale
start = datetime(2027, 1, 4, tzinfo=timezone.utc)
end = start + timedelta(days=7)
words = ("news weather drama film report live quiz garden travel music history science "
         "kitchen sport match story island city night morning family world").split()
categories = ["News", "Movie", "Sports", "Children", "Music", "Documentary", "Talk", "Series"]

with open(f"{work}/channels.map", "w") as m:
    m.write("# XMLTV channel id   ONID TSID SID name\n")
    for i in range(services):
        m.write(f"ch{i:03d}.velmora.example 1 {1 + i // 40} {100 + i} Channel {i:03d}\n")

def stamp(t, offset_hours):
    z = timezone(timedelta(hours=offset_hours))
    return t.astimezone(z).strftime("%Y%m%d%H%M%S ") + ("+" if offset_hours >= 0 else "-") + f"{abs(offset_hours):02d}00"

def text(n):
    return " ".join(rng.choice(words) for _ in range(n))

def programmes():
    """Every programme, channel by channel, the same on every call."""
    rng.seed(20270104)
    for i in range(services):
        t = start
        offset = (i % 3) - 1  # listings in three zones
        while t < end:
            minutes = rng.choice([5, 10, 15, 25, 30, 30, 45, 60, 60, 90, 120])
            yield (i, t, t + timedelta(minutes=minutes), offset,
                   text(3).title(), text(4), text(40), rng.choice(categories))
            t += timedelta(minutes=minutes)

def write(path, changed):
    """The listing, programme 'changed' retitled; how many programmes it has."""
    count = 0
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="feed_week">\n')
        for i in range(services):
            f.write(f'  <channel id="ch{i:03d}.velmora.example"><display-name>Channel {i:03d}</display-name></channel>\n')
        for n, (i, s, e, off, title, sub, desc, cat) in enumerate(programmes()):
            if n == changed:
                title += " (new time)"
            f.write(f'  <programme start="{stamp(s, off)}" stop="{stamp(e, off)}" channel="ch{i:03d}.velmora.example">\n'
                    f'    <title lang="en">{title}</title>\n    <sub-title lang="en">{sub}</sub-title>\n'
                    f'    <desc lang="en">{desc}</desc>\n    <category lang="en">{cat}</category>\n  </programme>\n')
            count += 1
        f.write("</tv>\n")
    return count

count = write(f"{work}/week.xml", -1)
if with_changed:
    write(f"{work}/week2.xml", count // 2)
print(f"{services} services, {count} programmes")

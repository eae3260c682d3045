#!/usr/bin/env python3
"""Reads a traced curve's GeoJSON and SVG files with Python's own parsers and prints, one line a piece,
"geojson LINE_POINTS FIRST_X FIRST_Y CLOSED LENGTH" and "svg PATH_POINTS CLOSED", then
"svg-ends CIRCLES".

usage: readCurveFiles.py FILE.geojson FILE.svg
"""
import json
import sys
import xml.etree.ElementTree as ET

with open(sys.argv[1]) as f:
    doc = json.load(f)
feature = doc["features"][0]
assert doc["type"] == "FeatureCollection" and feature["geometry"]["type"] == "MultiLineString"
props = feature["properties"]
lines = feature["geometry"]["coordinates"]
assert props["pieces"] == len(lines)
for line, closed, length in zip(lines, props["closed"], props["length"]):
    print("geojson", len(line), repr(line[0][0]), repr(line[0][1]), int(closed), repr(length))

svg = ET.parse(sys.argv[2]).getroot()
ns = "{http://www.w3.org/2000/svg}"
assert svg.tag == ns + "svg"
for path in svg.iter(ns + "path"):
    d = path.get("d").split()
    print("svg", d.count("M") + d.count("L"), int(d[-1] == "Z"))
print("svg-ends", len(list(svg.iter(ns + "circle"))))

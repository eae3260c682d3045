"""Point Cloud Data (PCD) files for the peer comparison: ASCII ones written with x y z per point, and
any uncompressed one (ascii or binary, any fields, padding fields named "_") read back into a numpy
structured array.

A PCD file is a text header of "KEY values" lines (VERSION, FIELDS, SIZE, TYPE, COUNT, WIDTH, HEIGHT,
VIEWPOINT, POINTS, DATA) followed by the points: one line each for DATA ascii, packed little-endian
records of the fields in order for DATA binary.
"""
import numpy as np


def write_xyz(path, points):
    """Writes an (n, 3) array as an ASCII PCD of float fields x y z."""
    n = len(points)
    header = (f"# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH {n}\n"
              f"HEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS {n}\nDATA ascii\n")
    with open(path, "w") as f:
        f.write(header)
        np.savetxt(f, points, fmt="%.9g")


def _dtype(header):
    fields = []
    for i, (name, size, kind, count) in enumerate(zip(header["FIELDS"], header["SIZE"], header["TYPE"], header["COUNT"])):
        code = "<" + {"F": "f", "U": "u", "I": "i"}[kind] + size
        name = name if name != "_" else f"_pad{i}"
        fields.append((name, code, (int(count),)) if int(count) > 1 else (name, code))
    return np.dtype(fields)


def read(path):
    """The points of a PCD file as a structured array with the file's field names."""
    header = {}
    with open(path, "rb") as f:
        while True:
            line = f.readline()
            if not line:
                raise ValueError(f"{path}: no DATA line")
            line = line.decode("ascii").strip()
            if not line or line.startswith("#"):
                continue
            key, _, values = line.partition(" ")
            header[key] = values.split()
            if key == "DATA":
                break
        body = f.read()
    dtype, count, data = _dtype(header), int(header["POINTS"][0]), header["DATA"][0]
    if data == "binary":
        return np.frombuffer(body, dtype=dtype, count=count)
    if data == "ascii":
        flat = np.loadtxt(body.decode("ascii").splitlines(), ndmin=2)
        out = np.zeros(count, dtype=dtype)
        column = 0
        for name in dtype.names:
            width = int(np.prod(dtype[name].shape)) if dtype[name].shape else 1
            out[name] = flat[:, column:column + width].reshape(out[name].shape)
            column += width
        return out
    raise ValueError(f"{path}: DATA {data} is not read here")

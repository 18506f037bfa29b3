#!/usr/bin/env python3
"""Writes the seed label map of the demo for the T1 sample volume: object seeds (1) in an
ellipsoid in the middle of the brain, background seeds (2) in the air and in the outer two voxels
of the head (scalp), so that the random walker finds the brain inside the dark skull. The seeds
are placed in the world where the volume's sform places it, so they lie on its grid.
Usage: make_brain_seeds.py T1.nii.gz OUT.mha"""
import gzip
import struct
import sys
import zlib


def read_nifti(path):
    data = gzip.open(path).read()
    dims = struct.unpack('<8h', data[40:56])
    datatype = struct.unpack('<h', data[70:72])[0]
    spacing = struct.unpack('<8f', data[76:108])[1:4]
    offset = int(struct.unpack('<f', data[108:112])[0])
    if datatype != 4:
        sys.exit('expected 16-bit signed voxels')
    if struct.unpack('<h', data[254:256])[0] <= 0:
        sys.exit('expected an sform')
    srow = struct.unpack('<12f', data[280:328])
    w, h, d = dims[1:4]
    values = struct.unpack('<%dh' % (w * h * d), data[offset:offset + 2 * w * h * d])
    return (w, h, d), spacing, placement(srow, spacing), values


def placement(srow, spacing):
    """The sform (RAS) as the MetaImage direction and offset (LPS): the direction lists, for each
    voxel axis in turn, the unit vector along which that axis runs in the world."""
    lps = (-1.0, -1.0, 1.0)
    direction = [lps[r] * srow[4 * r + c] / spacing[c] for c in range(3) for r in range(3)]
    offset = [lps[r] * srow[4 * r + 3] for r in range(3)]
    return direction, offset


def main():
    (w, h, d), spacing, (direction, offset), v = read_nifti(sys.argv[1])
    index = lambda x, y, z: x + w * (y + h * z)
    seeds = bytearray(w * h * d)
    margin = 2
    for z in range(d):
        for y in range(h):
            for x in range(w):
                if v[index(x, y, z)] == 0:
                    seeds[index(x, y, z)] = 2
                    continue
                # Scalp: head voxels within `margin` voxels (in the slice) of the air.
                for dy in range(-margin, margin + 1):
                    for dx in range(-margin, margin + 1):
                        xx, yy = x + dx, y + dy
                        if 0 <= xx < w and 0 <= yy < h and v[index(xx, yy, z)] == 0:
                            seeds[index(x, y, z)] = 2
                            break
                    else:
                        continue
                    break
    cx, cy, cz, rx, ry, rz = 64, 66, 31, 18, 20, 7
    for z in range(d):
        for y in range(h):
            for x in range(w):
                if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 + ((z - cz) / rz) ** 2 <= 1.0:
                    seeds[index(x, y, z)] = 1
    payload = zlib.compress(bytes(seeds), 9)
    numbers = lambda values: ' '.join('%g' % (v + 0.0) for v in values)
    header = ('ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementType = MET_UCHAR\n'
              'ElementSpacing = %g %g %g\nTransformMatrix = %s\nOffset = %s\n'
              'CompressedData = True\nCompressedDataSize = %d\nElementDataFile = LOCAL\n') % (
        w, h, d, spacing[0], spacing[1], spacing[2], numbers(direction), numbers(offset), len(payload))
    with open(sys.argv[2], 'wb') as out:
        out.write(header.encode() + payload)


main()

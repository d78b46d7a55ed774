#!/usr/bin/python3
"""Dumps a DBF table as dbfread (an independent reader) sees it, one value per line:

    fields  NAME:TYPE:LENGTH:DECIMALS,...
    slots   N
    del     SLOT                          (a slot marked deleted)
    val     SLOT  FIELD  KIND  PAYLOAD    (KIND null|bool|int|num|text|date|datetime|bytes;
                                           text and bytes payloads in hex)

Slots are record positions in the file; dbfread yields live and deleted records apart, so the
deletion flags are read from the file to put them back in place.
With --pydbf the table is also opened with python3-dbf (the other independent tool), which adds
    pydbf   RECORDS  DELETED
usage: dbf_dump.py TABLE.dbf [ENCODING] [--pydbf]
"""
import datetime
import decimal
import struct
import sys

import dbfread


def kind_of(v):
    if v is None:
        return 'null', ''
    if isinstance(v, bool):
        return 'bool', 'T' if v else 'F'
    if isinstance(v, int):
        return 'int', str(v)
    if isinstance(v, (float, decimal.Decimal)):
        return 'num', repr(float(v))
    if isinstance(v, str):
        return 'text', v.encode('utf-8').hex()
    if isinstance(v, datetime.datetime):
        return 'datetime', v.strftime('%Y-%m-%dT%H:%M:%S.') + '%03d' % (v.microsecond // 1000)
    if isinstance(v, datetime.date):
        return 'date', v.isoformat()
    if isinstance(v, (bytes, bytearray)):
        return 'bytes', bytes(v).hex()
    raise TypeError(type(v))


def dump(path, encoding=None, out=sys.stdout):
    table = dbfread.DBF(path, encoding=encoding, load=False, recfactory=list)
    # Records come as (name, value) lists so that two fields of one name both show.
    keep = [i for i, f in enumerate(table.fields) if f.type != '0']
    fields = [table.fields[i] for i in keep]
    out.write('fields\t' + ','.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)
                                    for f in fields) + '\n')
    with open(path, 'rb') as fh:
        head = fh.read(32)
        count, hlen, rlen = struct.unpack('<IHH', head[4:12])
        flags = []
        for k in range(count):
            fh.seek(hlen + k * rlen)
            flags.append(fh.read(1))
    out.write('slots\t%d\n' % count)
    live = [k for k, f in enumerate(flags) if f != b'*']
    dead = [k for k, f in enumerate(flags) if f == b'*']
    for k in dead:
        out.write('del\t%d\n' % k)
    for slots, records in ((live, iter(table)), (dead, iter(table.deleted))):
        for slot, rec in zip(slots, records):
            for i, k in enumerate(keep):
                kind, payload = kind_of(rec[k][1])
                out.write('val\t%d\t%d\t%s\t%s\n' % (slot, i, kind, payload))


def pydbf_counts(path, out=sys.stdout):
    import dbf
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    try:
        out.write('pydbf\t%d\t%d\n' % (len(t), sum(1 for r in t if dbf.is_deleted(r))))
    finally:
        t.close()


if __name__ == '__main__':
    args = [a for a in sys.argv[1:] if a != '--pydbf']
    dump(args[0], args[1] if len(args) > 1 else None)
    if '--pydbf' in sys.argv:
        pydbf_counts(args[0])

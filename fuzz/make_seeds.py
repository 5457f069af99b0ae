#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the cases of the unit tests
(tests/unit). Run by hand after changing the cases here; the output is committed.
    python3 fuzz/make_seeds.py
"""
import hashlib
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent

FORM_BODIES = [
    b"bot_host=10.0.0.5&bot_port=8081", b"bot_port=1&bot_host=h", b"bot_host=&bot_port=0",
    b"bot_host=a+b%20c%22&bot_port=%2B65535", b"bot_host=a+b%20c%22&bot_port=+65535",
    b"bot_host=x&bot_port=1&_method=post", b"bot_host=first&bot_host=last&bot_port=2&bot_port=3",
    b"&&bot_host=x&&bot_port=9&", b"bot_host=%E8%BF%9B&bot_port=1", b"bot_host=x&bot_port=65536",
    b"bot_host=x&bot_port=-1", b"bot_host=x&bot_port=80a", b"bot_host=x&bot_port", b"bot_host=x&bot_port=++1",
    b"bot_host=x", b"bot_host=x&bot_port=1&bot_name=x", b"bot_host=%ff&bot_port=1", b"bot_host=a=b&bot_port=1",
    b"bot_host=x&bot_port=1=2", b"bot_host=x&bot_port=1&\xff", b"bot_host=\xe8\xbf\x9b%zz%4&bot_port=08081",
]
CONTENT_TYPES = [b"application/x-www-form-urlencoded", b"Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                 b"application/json", b"multipart/form-data; boundary=x", b"  application/x-www-form-urlencoded\t;"]
REAL_IPS = [b"203.0.113.7", b"2001:DB8:0:0:0:0:0:1", b"::1", b"machine.example", b"203.0.113.7, 10.0.0.1", b"",
            b"::ffff:1.2.3.4", b"fe80::1%25eth0", b"0177.0.0.1", b"1.2.3.4.5"]


def settings_form():
    seeds = [bytes([i % 2]) + body for i, body in enumerate(FORM_BODIES)]
    seeds += [b"\x02bot_host=x&bot_port=1"]
    seeds += [b"\x03" + t + b"\nbot_host=x&bot_port=1" for t in CONTENT_TYPES]
    seeds += [b"\x04" + ip for ip in REAL_IPS] + [b"\x05"]
    return seeds


def segments():
    return [b"v3/json/query/machine_info", b"a/../v3/json", b"../../index.html", b"a/b/../../..", b"a//b",
            b"caf%C3%A9.js", b"100%25", b"bad%zzescape", b"trailing%", b"%2e%2e/x", b".x", b".", b"a/.hidden/b",
            b"*x", b"x:", b"x>", b"x<", b"a%2Fb", b"a%5Cb", b"%ff", b"a.b:c", b"x*", b"/lead/and/trail/",
            b"a/%2E%2E/%2e./b", b"zh_cn/index.html", b"a/%00/b"]


def language():
    headers = [b"zh-CN,zh;q=0.9", b"zh-TW", b"en-US,en;q=0.9,zh;q=0.1", b"zh-Hans-CN", b"de-DE,de;q=0.9",
               b"ZH-CN", b"", b"en-US , fr", b"z,h", b"en;q=0.5,,zh"]
    seeds = [b"\x00" + h for h in headers]
    seeds += [b"\x01zh", b"\x00zh\n\x01en", b"\x02en\n\x00zh-CN", b"\x03zh\n\x04zh\n\x05zh", b"\x00en\n\x03zh"]
    return seeds


def settings_json():
    texts = [b'{"bot_port":80,"bot_host":"h"}', b'{"bot_host":"h","bot_port":80,"extra":[1,2]}',
             b'{"bot_host":"h","bot_port":0}', b'{"bot_host":"h","bot_port":65535}', b'{"bot_host":"h"}',
             b'{"bot_port":80}', b'{"bot_host":"h","bot_port":70000}', b'{"bot_host":"h","bot_port":65536}',
             b'{"bot_host":"h","bot_port":-1}', b'{"bot_host":"h","bot_port":-0}', b'{"bot_host":"h","bot_port":"80"}',
             b'{"bot_host":"h","bot_port":80.0}', b'{"bot_host":5,"bot_port":80}', b"[1,2]", b"not json",
             b'{"bot_host":"localhost","bot_port":8081}',
             b'{"bot_host":"a\\"b\\\\c<d>\xe4\xb8\xad\\u0001","bot_port":1}',
             b'{"bot_host":"\\ud83d\\ude00","bot_port":1e2}', b'{"bot_host":"x","bot_host":"y","bot_port":18446744073709551615}']
    seeds = [b"\x00" + t for t in texts]
    seeds += [b"\x01" + struct.pack(">H", p) + h for p, h in
              [(8081, b"localhost"), (0, b""), (65535, b"a\"b\\c<d>\xe4\xb8\xad\x01"), (1, b"\xff\xfe"), (80, b"\xe8\xbf")]]
    return seeds


def target_url():
    built = [(b"localhost", b"/api/x?a=1&b=%20"), (b"10.0.0.5", b"/api/a/../b"), (b"[::1]", b"/api/x"),
             (b"Machine-1.lan", b"/x?q={raw|chars}"), (b"", b"/api/x"), (b"bad host", b"/api/x"), (b"::1", b"/api/x"),
             (b"user@host", b"/api/x"), (b"host/path", b"/api/x"), (b"a:b", b"/api/x"), (b"h", b""),
             (b"a%41b", b"/"), (b"[v1.x]", b"/"), (b"[::ffff:1.2.3.4]", b"?q"), (b"h:1", b"#f")]
    seeds = [struct.pack(">H", 8081) + bytes([i % 2]) + h + b"\n" + u for i, (h, u) in enumerate(built)]
    urls = [b"http://localhost:8081/api/x", b"ws://h:1", b"http://[::1]:0/", b"http://u@h:1/", b"http://h/",
            b"http://h:99999/", b"http://%41:1/x?y#z", b"ws://h:1", b"mailto:x", b"http://h:1:2/", b"http://:1/"]
    seeds += [b"\x00\x00" + bytes([2 | (u.startswith(b"ws") and 1)]) + u for u in urls]
    return seeds


def events():
    return [b'{"action":"contact_end"}', b'{"action":"contact_end","error":null}', b'{"action":"contact_end","error":42}',
            b'{"action":"contact_end","error":{"text":"x"}}', b'{"error":false,"action":"contact_end","other":[1]}',
            b'{"action":"contact_end","error":"socket 3 failed"}', b'{"action":"contact_end","error":""}',
            b'{"action":"CONTACT_END"}', b'{"action":["contact_end"]}', b'{"event":"contact_end"}',
            b'{"action":"contact_start"}', b'["contact_end"]', b'"contact_end"', b"42", b"contact_end", b"",
            b'{"action":"contact_end"', b'{\n  "action": contact_end}', b'{"action":"contact_\\u0065nd"}',
            b'{"action":"contact_end","action":"x"}', b'{"a":1e400}', b'{"action":"\xff"}']


def json_compact():
    seeds = [b'{ "b" : 1,  "a" : 1.50, "c": 2 }', b'{"x": 2.0}', b'{"k": 1, "k": 2}', b'{"k":{"z":1},"k":[2]}',
             b'[18446744073709551615, -9223372036854775808, 12345678901234567890, 18446744073709551616]',
             b'{"z": {"b": [true, null], "a": "\u00e9\n"}}', b'"just a string"', b"  42 \n", b"-0", b"-0.0",
             b"[1e2, 1E-7, 0.1, 1e15, 1e16, 1e22, 5e-324, 1.7976931348623157e308, 1e400, -1e-400, 0.30000000000000004]",
             b'"\u0000\u001f\u007f\/\b\f\r\t\"\\"', b'"\ud83d\ude00 \ud800"', b'"\udc00\ud800"',
             b'{"\u00e9":1,"e":2,"\u0000":3,"":4,"\uffff":5}', b"\xef\xbb\xbf{}", b'{"a":1} {"b":2}',
             b'{"a":}', b'"\xff"', b'"\xed\xa0\x80"', b"[1,]", b"{,}", b"nul", b"[01]", b"[1.]", b"[.5]",
             b"[-]", b"[+1]", b"\t\r\n[]\n", b"[] x", b"", b"   ", b"<html>404</html>",
             b'{"payload":{"rows":[{"id":1,"name":"row-1","ok":true},{"id":2,"name":"row-2","ok":false}]}}',
             b"5\x00\x00\x00\x05", b"[0.3e-40000010004, -1e-2147483649, 1e2147483648]", b"[5e-400, -1e-400]", b'{"a":1}\n\x00', b'"a\x00b"', b"\x00{}",
             b"[" * 512 + b"]" * 512, b"[" * 513 + b"]" * 513, b'{"a":' * 300 + b"1" + b"}" * 300,
             # objects put in order when they close, inside others that are too
             b'{"b":{"y":1,"x":{"q":1,"p":2,"q":3},"y":[2,{"t":0,"s":1}]},"a":[{"d":1,"c":2}],"b":{"n":"\\n","m":1}}',
             b'{"\\n":1,"\\\\":2,"\\u0001":3," ":4,"\\"":5,"a":6,"\\u0061":7,"\\u00e9":8,"\xc3\xa9x":9}',
             b"{" + b",".join(b'"k%d":%d' % ((i * 7) % 20, i) for i in range(40)) + b"}"]
    return seeds


TARGETS = {"settings_form": settings_form, "segments": segments, "language": language,
           "settings_json": settings_json, "target_url": target_url, "events": events,
           "json_compact": json_compact}

for name, make in TARGETS.items():
    folder = HERE / "corpus" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for seed in make():
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
    print(name, len(list(folder.iterdir())))

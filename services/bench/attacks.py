#!/usr/bin/env python3
# Attacks on tarvello-services, figures for docs/reliability.md:
#   services/bench/attacks.py BINARY BASEPORT [pipe1] [pipe4] [starve] [smuggle]
#       [header] [fds] [fds1000] [loris]
# starts BINARY on 127.0.0.1 ports BASEPORT+1..+5 with the index named by
# TARVELLO_SERVICES_INDEX (default /tmp/hs/idx/index-v1.sqlite).
# Attacks on a running tarvello-services: pipelining without reading,
# slow queries on one port beside plain ones on another, smuggling.
import socket, sys, time, threading, statistics, subprocess, os, signal, select, re, resource

binary, base = sys.argv[1], int(sys.argv[2])
which = sys.argv[3:] or ['pipe1', 'pipe4', 'starve', 'smuggle']
ports = dict(suggestions=base+1, google=base+2, yahoo=base+3, msn=base+4, affiliate=base+5)
index = os.environ.get('TARVELLO_SERVICES_INDEX', '/tmp/hs/idx/index-v1.sqlite')
args = [binary, '--index', index, '--quiet']
for name, opt in [('suggestions','--suggestion-port'),('google','--google-port'),('yahoo','--yahoo-port'),('msn','--msn-port'),('affiliate','--affiliate-port')]:
    args += [opt, str(ports[name])]

def status_of(pid):
    d = {}
    for line in open(f'/proc/{pid}/status'):
        k, _, v = line.partition(':')
        if k in ('VmRSS', 'VmHWM'):
            d[k] = int(v.split()[0]) / 1024
    return d

def start(prefix=(), extra=(), stderr=subprocess.DEVNULL):
    p = subprocess.Popen(list(prefix) + args + list(extra), stderr=stderr)
    for _ in range(100):
        try:
            socket.create_connection(('127.0.0.1', ports['msn']), timeout=0.2).close()
            return p
        except OSError:
            time.sleep(0.1)
    raise SystemExit('did not start')

def stop(p):
    p.send_signal(signal.SIGTERM)
    try: p.wait(5)
    except subprocess.TimeoutExpired: p.kill(); p.wait()

def pipeline(conns, seconds):
    p = start()
    before = status_of(p.pid)
    req = b'GET /search?q=golf HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' * 256
    socks = [socket.create_connection(('127.0.0.1', ports['google'])) for _ in range(conns)]
    for s in socks: s.setblocking(False)
    sent = [0] * conns
    end = time.time() + seconds
    peak = before
    while time.time() < end:
        for i, s in enumerate(socks):
            try: sent[i] += s.send(req)
            except BlockingIOError: pass
        if int(time.time() * 10) % 10 == 0:
            peak = status_of(p.pid)
        time.sleep(0.001)
    after = status_of(p.pid)
    t0 = time.time()
    c = socket.create_connection(('127.0.0.1', ports['google']), timeout=5)
    c.sendall(b'GET /search?q=golf HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
    try: plain = c.recv(100).split(b'\r\n')[0].decode(); 
    except Exception as e: plain = 'no answer: %s' % e
    plain_ms = (time.time() - t0) * 1000
    print(f'pipeline {conns} conn {seconds}s: RSS {before["VmRSS"]:.1f} -> {after["VmRSS"]:.1f} MB, peak (VmHWM) {after["VmHWM"]:.1f} MB, sent {sum(sent)/1e6:.1f} MB; plain on same port: {plain} {plain_ms:.1f} ms')
    for s in socks: s.close()
    stop(p)

def get(port, target, timeout):
    t0 = time.time()
    try:
        c = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        c.settimeout(max(0.01, timeout - (time.time() - t0)))
        c.sendall(b'GET ' + target + b' HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
        data = b''
        while True:
            d = c.recv(65536)
            if not d: break
            data += d
        c.close()
        return data[9:12], (time.time() - t0) * 1000
    except Exception:
        return None, (time.time() - t0) * 1000

def starve():
    p = start()
    slow = b'/search?q=%22' + b'+'.join([b'a'] * 32) + b'%22'
    stopflag = [False]
    slow_times = []
    def loop():
        while not stopflag[0]:
            st, ms = get(ports['google'], slow, 60)
            slow_times.append(ms)
    ts = [threading.Thread(target=loop) for _ in range(64)]
    for t in ts: t.start()
    time.sleep(1.0)
    res = []
    for i in range(15):
        st, ms = get(ports['msn'], b'/results.aspx?q=golf', 5)
        res.append((st, ms))
        time.sleep(0.2)
    stopflag[0] = True
    for t in ts: t.join()
    ok = [ms for st, ms in res if st == b'200']
    print(f'starve: {len(ok)}/15 plain MSN answered within 5 s; median {statistics.median(ok) if ok else float("nan"):.1f} ms, max {max(ok) if ok else float("nan"):.1f} ms; slow google median {statistics.median(slow_times):.0f} ms over {len(slow_times)}')
    stop(p)

def smuggle():
    p = start()
    head = b'GET /search?q=golf HTTP/1.1\r\nHost: x\r\n'
    nxt = b'GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
    cases = {
        'CL 0 then 40': head + b'Content-Length: 0\r\nContent-Length: 40\r\n\r\n' + nxt,
        'CL abc': head + b'Content-Length: abc\r\n\r\n' + nxt,
        'CL 0x10': head + b'Content-Length: 0x10\r\n\r\n' + nxt,
        'HTTP/1.9': b'GET /search?q=golf HTTP/1.9\r\nHost: x\r\n\r\n' + nxt,
        'NUL in header': head + b'X-A: a\0b\r\n\r\n' + nxt,
    }
    for name, req in cases.items():
        c = socket.create_connection(('127.0.0.1', ports['google']), timeout=3)
        c.sendall(req)
        data = b''
        try:
            while True:
                d = c.recv(65536)
                if not d: break
                data += d
        except Exception: pass
        lines = [m.decode() for m in re.findall(rb'HTTP/1\.[01] \d{3}', data)]
        print(f'smuggle {name}: {lines}')
    stop(p)

def plain(port, timeout=5):
    t0 = time.time()
    try:
        c = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        c.settimeout(timeout)
        c.sendall(b'GET /results.aspx?q=golf HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
        st = c.recv(12)[9:12].decode()
    except Exception as e:
        st = 'no answer (%s)' % e
    return st, (time.time() - t0) * 1000

def header():
    # One header line of 512 MB in 64 KiB pieces, reading while sending.
    p = start()
    before = status_of(p.pid)
    s = socket.create_connection(('127.0.0.1', ports['affiliate']))
    s.sendall(b'GET / HTTP/1.1\r\nHost: x\r\nX-Long: ')
    s.setblocking(False)
    chunk, sent, answer = b'a' * 65536, 0, b''
    end = time.time() + 30
    while sent < 512 << 20 and time.time() < end:
        r, w, _ = select.select([s], [s], [], 0.1)
        if r:
            try: answer = s.recv(65536)
            except OSError: pass
            break
        if w:
            try: sent += s.send(chunk)
            except BlockingIOError: pass
            except OSError: break
    after = status_of(p.pid)
    print(f'header line: {answer[:12]!r} after {sent/1e6:.2f} MB sent; RSS {before["VmRSS"]:.1f} -> {after["VmRSS"]:.1f} MB (peak {after["VmHWM"]:.1f})')
    stop(p)

def fds(extra):
    # Under a 64-descriptor limit, 300 idle connections held, then a plain query.
    p = start(prefix=['prlimit', '--nofile=64:64'], extra=extra, stderr=subprocess.PIPE)
    held = []
    for _ in range(300):
        try: held.append(socket.create_connection(('127.0.0.1', ports['msn']), timeout=0.3))
        except OSError: pass
    time.sleep(0.5)
    during = plain(ports['msn'])
    for c in held: c.close()
    time.sleep(0.5)
    after = plain(ports['msn'])
    p.send_signal(signal.SIGTERM)
    log = p.communicate(timeout=5)[1].decode()
    print(f'descriptors {extra}: {len(held)} held; plain while held {during[0]} {during[1]:.1f} ms, after {after[0]} {after[1]:.1f} ms; accept failure logged: {"cannot accept" in log}')

def loris():
    # 3,000 connections, each sent one more byte of a request line every 0.3 s.
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    p = start()
    socks = []
    for _ in range(3000):
        s = socket.socket(); s.setblocking(False)
        try: s.connect(('127.0.0.1', ports['msn']))
        except BlockingIOError: pass
        socks.append(s)
    line, res, n = b'GET /x HTTP/1.1\r\n', [], 0
    end = time.time() + 15
    while time.time() < end:
        for s in socks:
            try: s.send(line[n % len(line):n % len(line) + 1])
            except OSError: pass
        n += 1
        res.append(plain(ports['msn']))
        time.sleep(0.3)
    ok = [ms for st, ms in res if st == '200']
    print(f'slow-loris: {len(ok)}/{len(res)} plain answered; median {statistics.median(ok) if ok else 0:.1f} ms, slowest {max(ok) if ok else 0:.1f} ms')
    stop(p)

for w in which:
    if w == 'pipe1': pipeline(1, 20)
    if w == 'pipe4': pipeline(4, 10)
    if w == 'starve': starve()
    if w == 'smuggle': smuggle()
    if w == 'header': header()
    if w == 'fds': fds([])
    if w == 'fds1000': fds(['--max-connections', '1000'])
    if w == 'loris': loris()

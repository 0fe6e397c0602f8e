# The stack frames under a request that waits for its client, largest first
# ones only, and how deep they reach: every page they touch stays resident
# for each held connection. Attach to a running service while a client holds
# a download without reading:
#   gdb -q -p PID -batch -x bench/http/wait_frames.gdb
break platform::http::Coroutine::Suspend
continue
python
frame = gdb.newest_frame()
previous = None
total = 0
while frame is not None:
    sp = int(frame.read_register('rsp'))
    if previous is not None and sp > previous[0]:
        size = sp - previous[0]
        total += size
        if size >= 128:
            print('%8d  %s' % (size, previous[1]))
    previous = (sp, frame.name())
    frame = frame.older()
print('%8d  in all, from the top of the coroutine stack' % total)
end
detach

"""What the test drivers share: reading a pseudo-terminal into a copy."""
import os
import select


def copy_from(terminal, output, timeout=0.05):
    """Reads what TERMINAL shows within TIMEOUT seconds and appends it to
    OUTPUT (a file open for bytes): the bytes read (b"" when nothing came),
    or None once the terminal has ended (everything on it has ended)."""
    readable, _, _ = select.select([terminal], [], [], timeout)
    if not readable:
        return b""
    try:
        chunk = os.read(terminal, 4096)
    except OSError:
        return None
    if not chunk:
        return None
    output.write(chunk)
    output.flush()
    return chunk

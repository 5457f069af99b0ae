'use strict';

// Just enough multipart/form-data to read the job page's form: fields with a
// name, optional filename, and a body. Anything malformed throws.

class MultipartError extends Error {}

function boundaryOf(contentType) {
  if (typeof contentType !== 'string') return null;
  const [type, ...params] = contentType.split(';');
  if (type.trim().toLowerCase() !== 'multipart/form-data') return null;
  for (const param of params) {
    const eq = param.indexOf('=');
    if (eq < 0) continue;
    if (param.slice(0, eq).trim().toLowerCase() !== 'boundary') continue;
    let value = param.slice(eq + 1).trim();
    if (value.startsWith('"') && value.endsWith('"') && value.length >= 2) value = value.slice(1, -1);
    // RFC 2046 limits the boundary to 1..70 characters.
    if (value.length < 1 || value.length > 70) return null;
    return value;
  }
  return null;
}

function parseHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw new MultipartError(`bad part header line: ${JSON.stringify(line)}`);
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

function dispositionParam(disposition, key) {
  const re = new RegExp(`;\\s*${key}="((?:[^"\\\\]|\\\\.)*)"|;\\s*${key}=([^;\\s]+)`, 'i');
  const m = re.exec(disposition);
  if (!m) return undefined;
  return m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2];
}

function parseMultipart(body, boundary) {
  const delimiter = Buffer.from(`--${boundary}`);
  const separator = Buffer.from(`\r\n--${boundary}`);
  let pos = body.indexOf(delimiter);
  if (pos < 0) throw new MultipartError('no boundary in body');
  pos += delimiter.length;
  const parts = [];
  for (;;) {
    if (body.slice(pos, pos + 2).toString() === '--') return parts;
    // Transport padding after a delimiter is allowed before the line break.
    while (body[pos] === 0x20 || body[pos] === 0x09) pos++;
    if (body.slice(pos, pos + 2).toString() !== '\r\n') throw new MultipartError('delimiter not followed by a line break');
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new MultipartError('part without a header end');
    const headers = parseHeaders(body.slice(pos, headEnd).toString('utf8'));
    const dataStart = headEnd + 4;
    const next = body.indexOf(separator, dataStart);
    if (next < 0) throw new MultipartError('missing closing boundary');
    const disposition = headers['content-disposition'] || '';
    if (!/^form-data\b/i.test(disposition)) throw new MultipartError('part is not form-data');
    const name = dispositionParam(disposition, 'name');
    if (name === undefined) throw new MultipartError('part without a name');
    parts.push({ name, filename: dispositionParam(disposition, 'filename'), headers, data: body.slice(dataStart, next) });
    pos = next + separator.length;
  }
}

module.exports = { parseMultipart, boundaryOf, MultipartError };

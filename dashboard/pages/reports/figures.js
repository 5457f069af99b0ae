// Figures of the reports page.

// Parts per hour. Fewer than 20 parts or under 100 seconds say nothing about a pace, so
// they rate 0, written without decimals like every 0.
export function rate(pass, used) {
  const [p, u] = [Number(pass), Number(used)];
  if (!(p >= 20) || !(u >= 100)) return '0';
  return ((3600 * p) / u).toFixed(1);
}

// The gantry counts millimetres; the badge shows kilometres.
export function mileageKm(xy) {
  const mm = Number(xy);
  return (Number.isFinite(mm) ? mm / 1e6 : 0).toFixed(2);
}

const count = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

// Sums of the listed sessions, for the line above the list.
export function sessionTotals(sessions) {
  const sum = { pass: 0, fail: 0, used: 0 };
  for (const s of sessions) {
    sum.pass += count(s && s.pass);
    sum.fail += count(s && s.fail);
    sum.used += count(s && s.used);
  }
  return sum;
}

export const NA = 'N/A';

// P/N, vendor, package and checksum of a project; a project without details shows N/A
// for each.
export function projectDetails(pinfo) {
  if (pinfo === null || typeof pinfo !== 'object' || Array.isArray(pinfo)) return [NA, NA, NA, NA];
  return [pinfo.device, pinfo.vendor, pinfo.name, pinfo.checksum];
}

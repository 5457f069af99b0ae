// English texts of the page scripts, one group per page. texts/zh.js must hold the
// same groups and keys. Pages write a text as TEXTS.<group>.<key>; the build puts the
// string of the variant it is building in its place.

export const warning = {
  caption: 'Warning!',
  text: 'Air pressure sensor is used to probe height. Sensing failure might cause machine damage. Do make sure that I/C is inside socket slot.',
  emergency: 'Press EMERGENCY BUTTON with any error.',
  go: 'Ready to probe',
  hold: 'Not ready yet',
};

export const z_warning = {
  caption: 'Warning!',
  text: 'Air pressure sensor is used to probe height. Sensing failure might cause machine damage. Do make sure that target position is OK.',
  emergency: 'Press EMERGENCY BUTTON with any error.',
  go: 'Ready to probe',
  hold: 'Not ready yet',
};

export const index = {
  label: 'I/O: ',
  title: 'Home',
};

export const about = {
  title: 'About Software',
};

export const project = {
  sentence: 'Project information, Project Quantity can be used to stop automatic programming.',
  title: 'Project',
};

export const session = {
  sentence: 'Session information, Session Quantity can be used to stop automatic programming.',
  title: 'Session',
};

// Shown where a page could not load what it shows from the machine.
export const load = {
  failed: 'Loading from the machine failed: nothing on this page can be stored until a load succeeds.',
  retry: 'Try again',
};

// The one notice of every page that calls the machine, when the machine can't be
// reached; the waiting line; a call whose answer could not be used. {machine} and
// {reason} are filled in, {reason} from `kinds`.
export const away = {
  unreachable: 'The machine at {machine} can\'t be reached: {reason}.',
  timeout: 'The machine at {machine} did not answer in time.',
  back: 'This page loads its data again by itself as soon as the machine is back.',
  change: 'Change the machine\'s address',
  waiting: 'Waiting for the machine\u2026',
  addonSilent: 'this add-on did not answer',
  unusable: 'The machine\'s answer could not be used: {reason}.',
};

// Why a call or the link failed, by the kind of failure the add-on names (its
// X-Failure-Kind header, the kind of the link's last failure); one text for every kind.
export const kinds = {
  refused: 'it refuses the connection (is it switched on, and is its program running?)',
  timed_out: 'it did not answer in time',
  no_such_host: 'no computer of that name is known',
  no_route: 'the network has no way to it',
  connection_broken: 'the connection broke off',
  bad_answer: 'its answer is not what this page reads',
  own_address: 'the address is this add-on itself',
  unusable_address: 'the stored address can\'t be used',
  settings_unreadable: 'this add-on can\'t read its stored address',
  too_many_answers: 'this add-on holds too many of the machine\'s answers at once; try again',
  abandoned: 'the call was given up before the machine answered',
  other: 'something went wrong with the call',
};

// What an action ("Ok", "Update") did; {reason} is filled in.
export const action = {
  stored: 'Stored: the machine took the values.',
  notStored: 'Not stored: {reason}.',
  notStoredAway: 'Not stored: the machine can\'t be reached.',
};

// The add-on's own /settings page: the line under its form while the add-on does not answer.
export const settings = {
  silent: 'the add-on does not answer: is it still running?',
};

// The menu of every page: the dashboard's pages and the add-on's settings, the link's
// state and the add-on's version. {machine}, {state} and {version} are filled in.
export const menu = {
  button: 'Menu',
  pages: 'Pages',
  index: 'Home',
  about: 'About Software',
  job: 'Job',
  reports: 'Reports',
  machine: 'I/O Configuration',
  config: 'Configuration',
  project: 'Project',
  session: 'Session',
  settings: 'Settings',
  link: 'Machine {machine}: {state}',
  connected: 'connected',
  connecting: 'connecting',
  notConnected: 'not connected',
  unknown: 'Machine: state not known yet',
  silent: 'The add-on does not answer.',
  version: 'Add-on version {version}',
};

// A page that took the machine's data again while a field was being edited.
export const fresh = {
  newer: 'The machine has newer values for the fields you are editing; your text is kept.',
  take: 'Take the newer values',
};

export const machine = {
  title: 'I/O Configuration',
  input: 'Input',
  output: 'Output',
  tray: 'Tray',
  reel: 'Reel',
  tube: 'Tube',
  trayRowCol: 'Tray row / col:',
  trayAsNg: 'Tray as NG:',
  autoTray: 'Is AutoTray:',
  reelInCells: 'reel_in cell number:',
  reelOutCells: 'reel_out cell number:',
  reelOutCapacity: 'reel_out capacity:',
  tubeInCells: 'tube_in cell number:',
  tubeOutCells: 'tube_out cell number:',
  tubeOutCapacity: 'tube_out capacity:',
  ngRowCol: 'NG tray row / col:',
  useAncillary: 'Use ancillary tray:',
  ancillaryRowCol: 'Ancillary Tray row / col:',
  ok: 'Ok',
  cancel: 'Cancel',
};

export const config = {
  title: 'Configuration',
  bound: 'Bound to Socket/ID',
  general: 'General',
  inputOrientation: 'Input Orientation:',
  outputOrientation: 'Output Orientation:',
  ngOrientation: 'NG Orientation:',
  slotPickGap: 'Slot/Pick Gap:',
  socketPlaceGap: 'Socket/Place Gap:',
  socketPickGap: 'Socket/Pick Gap:',
  correctionPickGap: 'Correction/Site/Pick Gap:',
  slotPlaceGap: 'Slot/Place Gap:',
  correctionPlaceGap: 'Correction/Site/Place Gap:',
  airFeeder: 'Air reel feeder Pull/Time:',
  eleFeeder: 'Electrical reel feeder Wait/Time:',
  identityEt: 'Identity exposure time factor:',
  inputCellEt: 'Input/Cell exposure time factor:',
  outputCellEt: 'Output/Cell exposure time factor:',
  socketCellEt: 'Socket/Cell exposure time factor:',
  footprintEt: 'Footprint exposure time factor:',
  deviceCheck: 'Device/Socket check:',
  visionCheck: 'Visual/Footprint check:',
  useCorrection: 'Use Correction/Site:',
  recorrection: 'Device/Socket recorrection:',
  speed: 'Machine Speed:',
  tubeInWait: 'TubeIn Cell Wait Time:',
  tubeOutWait: 'TubeOut Cell Wait Time:',
  multipick: 'Multipick:',
  multipickTolerance: 'Multipick Error tolerance X:',
  multipickIn: 'Multipick/Input:',
  multipickInTolerance: 'Multipick/Input Error tolerance X:',
  deviceTimeout: 'IC Operation Timeout:',
  buzzer: 'Buzzer/Mode:',
  motionMode: 'Motion/Mode:',
  stopAtNgFull: 'Stop at NG Full:',
  reeloutHigh: 'Reelout Parameter High/Level:',
  clampOpen: 'Clamp Op Wait Time Open:',
  mmWait: '(mm);Wait/Time:',
  msStable: '(ms);Stable/Time:',
  msPuff: '(ms);Puff/Time:',
  ms: '(ms)',
  msPush: '(ms);Push/Time:',
  mmY: '(mm) Y:',
  mm: '(mm)',
  s: '(s)',
  msWait: '(ms) Wait:',
  msTimeout: '(ms);Timeout:',
  msClose: '(ms);Close:',
  semicolon: ';',
  speedLow: 'Low',
  speedMedium: 'Medium',
  speedHigh: 'High',
  buzzLight: 'Light only',
  buzzShort: 'Light, short buzz (3s)',
  buzzLong: 'Light, long buzz (20s)',
  modeNormal: 'Normal',
  modeTestdrive: 'Testdrive',
  reset: 'Reset',
  sure: 'Are you sure?',
  yes: 'Yes',
  notSure: 'No, I am not sure yet.',
};

export const job = {
  job: 'Job:',
  quantity: 'Quantity',
  update: 'Update',
  device: 'IC/Name:',
  adapter: 'Adapter:',
  model: 'Model/Name:',
  operator: 'Operator:',
  id: 'ID:',
};

// Everything else on the reports page reads the same in both variants.
export const reports = {
  job: 'Job:',
  title: 'Reports',
};

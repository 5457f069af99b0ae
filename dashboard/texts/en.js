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
};

export const about = {
  title: 'About Software',
};

export const project = {
  sentence: 'Project information, Project Quantity can be used to stop automatic programming.',
};

export const session = {
  sentence: 'Session information, Session Quantity can be used to stop automatic programming.',
};
